// The instance through the client API without a connection: its configuration against
// valmond.defs, its status against the database's VERSION row, the users and statistics of
// live clients, and its control: the administrator's password, pause and resume, ending one
// server or all of them, shutdown, and a full instance's clients coming and going.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/db_host.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using VekapiInstance = vek::test::wire::Instance;

// A snapshot of the instance's user list, taken once on construction and freed on destruction. One
// object owns one list, so keep it in place rather than copy it; to see a later state, build a new
// one.
struct Users {
  TQ_INSTANCE_USER* list = nullptr;
  int32_t count = 0;
  int rc = 0;
  // The result code is kept instead of asserted, since gtest's ASSERT macros cannot return out of
  // a constructor. Tests check rc before they read the list.
  explicit Users(const std::string& instance) {
    rc = TQ_instance_get_users("127.0.0.1", instance.c_str(), &list, &count);
  }
  ~Users() {
    // Only a successful call hands over a list, so a failed one has nothing to free.
    if (rc == 0) TQ_instance_free_users(list, count);
  }
  // Matches without regard to case and gives the first hit, or nullptr if the user has no
  // connection. The pointer leads into list, so it must not outlive this object.
  const TQ_INSTANCE_USER* of(const std::string& user) const {
    for (int32_t k = 0; k < count; ++k)
      if (strcasecmp(list[k].username, user.c_str()) == 0) return &list[k];
    return nullptr;
  }
};

VEK_DATABASE_SUITE(VekapiInstance);

// Every key gets a value of its own, so two numbers that change places in the answer cannot pass
// unnoticed.
TEST_F(VekapiInstance, TheConfigurationIsTheOneOfValmondDefsInTheClientsOrder) {
  vek::test::TempHome other;
  {
    // The enclosing block closes the stream, which flushes the file to disk before the listener
    // starts and reads it.
    std::ofstream defs(other.path() / "etc" / "valmond.defs");
    defs << "CONNECTIONS 70\nLOCKS 9001\nSTATELOCKS 8001\nMAXTABLELOCKS 7001\nOBJECTLOCKS 6001\n"
            "LAYERS 501\nREGISTRATIONS 1002\nRASTERCOLUMNS 503\nTIMEOUT 11\nMINBUFSIZE 16001\n"
            "MAXBUFSIZE 32001\nMINBUFOBJECTS 201\nMAXBLOBSIZE 1234567\nBLOBMEM 1000002\n"
            "AUTOCOMMIT 777\nMAXINITIALFEATS 10003\nMAXDISTINCT 513\nMAXSTREAMS 26\n"
            "STREAMPOOLSIZE 4\nSHAPEPTSBUFSIZE 400004\nATTRBUFSIZE 50005\nBLOBBUFSIZE 30006\n"
            "RASTERBUFSIZE 102407\nMAXARRAYSIZE 100\nMAXARRAYBYTES 550000\nMAXTIMEDIFF -1\n"
            "LOGS UNUSED\nTEMP /tmp\n";
  }
  Listener listener(other.path());
  ASSERT_TRUE(listener.answers());
  TQ_INSTANCE_CONFIG c{};
  ASSERT_EQ(TQ_instance_configuration("127.0.0.1", listener.instance().c_str(), &c), 0);
  // The order is that of the struct, not of the file: LAYERS 501 is the sixth key above but the
  // eighteenth number here. The file sets nothing for maxMemDissolve, so the tenth number is
  // compared with itself and merely holds the place.
  const int32_t expected[] = {
      70,      9001,    8001,  7001,   6001, 11,     16001, 32001, 201,  c.maxMemDissolve,
      1234567, 1000002, 777,   10003,  513,  26,     4,     501,   1002, 503,
      400004,  50005,   30006, 102407, 100,  550000, -1};
  // Reads the struct as a run of 27 int32_t starting at maxConnections. This needs those fields to
  // stay adjacent and in this order; a field added among them shifts each number after it. A
  // failure names the position from 1, so "number 6" is the timeout of 11.
  const int32_t* got = &c.maxConnections;
  for (int k = 0; k < 27; ++k) EXPECT_EQ(got[k], expected[k]) << "number " << k + 1;
  EXPECT_EQ(std::string(c.homePath), other.path().string());
  EXPECT_STREQ(c.logPath, "UNUSED");
  EXPECT_STREQ(c.tmpPath, "/tmp");
  EXPECT_EQ(c.dbmsID, 1);

  // A connection carries the instance's largest blob.
  Connection a;
  ASSERT_EQ(a.open(listener.instance(), "vek", password()), 0) << a.error.message;
  EXPECT_EQ(a.c->max_blob_size, 1234567);
  EXPECT_EQ(TQ_instance_configuration("127.0.0.1", listener.instance().c_str(), nullptr),
            TQ_NULL_ARGUMENT);
}

TEST_F(VekapiInstance, TheStatusHoldsTheReleaseOfTheDatabasesVersionRow) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  // Read by SQL straight from the database, so the expected values do not pass through the server
  // under test.
  const vek::test::SqlResult row = vek::test::Database::get().super(
      "SELECT major, minor, bugfix, description, release FROM vek.version");
  ASSERT_TRUE(row.ok) << row.message;
  ASSERT_EQ(row.rows.size(), 1u);
  TQ_INSTANCE_STATUS s{};
  ASSERT_EQ(TQ_instance_status("127.0.0.1", listener.instance().c_str(), &s), 0);
  // A NULL column becomes "", which no number converts to, so a missing value fails the
  // comparison.
  EXPECT_EQ(std::to_string(s.release.major), row.rows[0][0].value_or(""));
  EXPECT_EQ(std::to_string(s.release.minor), row.rows[0][1].value_or(""));
  EXPECT_EQ(std::to_string(s.release.bug_fix), row.rows[0][2].value_or(""));
  EXPECT_EQ(std::string(s.release.description), row.rows[0][3].value_or(""));
  EXPECT_EQ(std::to_string(s.release.release_number), row.rows[0][4].value_or(""));
  // Asking for the status takes no login and does not count as a connection itself.
  EXPECT_EQ(s.connections, 0);

  // An instance nobody listens for.
  const std::string nobody = "port:" + std::to_string(free_port());
  EXPECT_EQ(TQ_instance_status("127.0.0.1", nobody.c_str(), &s), TQ_SERVER_NOT_RUNNING);
}

TEST_F(VekapiInstance, UsersAndStatisticsNameEveryLiveClient) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const vek::test::Role& second = vek::test::second_role();
  Connection a, b;
  ASSERT_EQ(a.open(listener.instance(), "vek", password()), 0) << a.error.message;
  {
    // The setting's lifetime covers the opening of b alone; a is already connected. That is why
    // xdrNeeded is expected to be zero for a and nonzero for b.
    Setting xdr("VEKTRANSPORT", "XDR");
    ASSERT_EQ(b.open(listener.instance(), second.name, second.password), 0) << b.error.message;
  }
  // The zeroed buffer and the length one short of it keep a terminating null even if the host name
  // is cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const passwd* me = ::getpwuid(::getuid());

  Users users(listener.instance());
  ASSERT_EQ(users.rc, 0);
  ASSERT_EQ(users.count, 2);
  const TQ_INSTANCE_USER* ua = users.of("vek");
  const TQ_INSTANCE_USER* ub = users.of(second.name);
  ASSERT_NE(ua, nullptr);
  ASSERT_NE(ub, nullptr);
  // Each client has a server process of its own, and the statistics below are told apart by that
  // pid.
  EXPECT_NE(ua->svrpid, ub->svrpid);
  for (const TQ_INSTANCE_USER* u : {ua, ub}) {
    // The list holds at most 32 characters of a name, so a host name of 40 is expected as its
    // first 32.
    EXPECT_EQ(std::string(u->nodename), std::string(host).substr(0, 32));
    EXPECT_EQ(std::string(u->sysname), std::string(me->pw_name).substr(0, 32));
    EXPECT_GT(u->csTime, 0);
  }
  EXPECT_EQ(ua->xdrNeeded, 0);
  EXPECT_NE(ub->xdrNeeded, 0);

  TQ_INSTANCE_STATUS status{};
  ASSERT_EQ(TQ_instance_status("127.0.0.1", listener.instance().c_str(), &status), 0);
  EXPECT_EQ(status.connections, 2);

  // Requests served are counted per server.
  RELEASE r{};
  // Three requests on a and one on b give the counts 3 and 1 expected below. Neither the opening
  // nor the instance calls add to them, but any further call on a or b before the statistics are
  // fetched would.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(TQ_connection_start_transaction(a.c), 0);
  ASSERT_EQ(TQ_connection_get_release(b.c, &r), 0);
  TQ_INSTANCE_STATS* stats = nullptr;
  int32_t n = 0;
  ASSERT_EQ(TQ_instance_get_statistics("127.0.0.1", listener.instance().c_str(), &stats, &n), 0);
  ASSERT_EQ(n, 2);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t expected = stats[k].pid == ua->svrpid ? 3 : 1;
    EXPECT_EQ(stats[k].rCount, expected) << stats[k].pid;
    EXPECT_EQ(stats[k].numLocks, 0);
  }
  // Freed with its own count before n is reused for the locks.
  TQ_instance_free_statistics(stats, n);

  TQ_INSTANCE_LOCK* locks = nullptr;
  ASSERT_EQ(TQ_instance_get_locks("127.0.0.1", listener.instance().c_str(), &locks, &n), 0);
  EXPECT_EQ(n, 0);
  TQ_instance_free_locks(locks, n);
}

TEST_F(VekapiInstance, ControlNeedsTheAdministratorsPasswordAndPauseKeepsNewClientsOut) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const char* at = listener.instance().c_str();
  Connection a;
  ASSERT_EQ(a.open(listener.instance(), "vek", password()), 0) << a.error.message;
  // Each operation is valid in itself, so the refusal comes from the password alone.
  for (int32_t operation : {TQ_INSTANCE_SHUTDOWN, TQ_INSTANCE_PAUSE, TQ_INSTANCE_KILL_ALL}) {
    EXPECT_EQ(TQ_instance_control("127.0.0.1", at, "not-the-password", operation, 0), -93)
        << operation;
  }
  // The reverse case: the right password with an operation number that does not exist.
  EXPECT_EQ(TQ_instance_control("127.0.0.1", at, password().c_str(), 9, 0), TQ_INVALID_ARGUMENT);
  // Besides showing that a is still served, this opens the transaction that is committed during
  // the pause.
  ASSERT_EQ(TQ_connection_start_transaction(a.c), 0) << "a refused control changes nothing";

  ASSERT_EQ(TQ_instance_control("127.0.0.1", at, password().c_str(), TQ_INSTANCE_PAUSE, 0), 0);
  {
    Connection refused;
    EXPECT_EQ(refused.open(listener.instance(), "vek", password()), -8);
    EXPECT_EQ(text_of(-8), "VEK not accepting connection requests");
  }
  EXPECT_EQ(TQ_connection_commit_transaction(a.c), 0) << "the connected go on";
  ASSERT_EQ(TQ_instance_control("127.0.0.1", at, password().c_str(), TQ_INSTANCE_RESUME, 0), 0);
  Connection again;
  EXPECT_EQ(again.open(listener.instance(), "vek", password()), 0) << again.error.message;
}

TEST_F(VekapiInstance, EndingOneServerFailsOnlyItsClientAndShutdownStopsTheInstance) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const char* at = listener.instance().c_str();
  const vek::test::Role& second = vek::test::second_role();
  Connection a, b;
  ASSERT_EQ(a.open(listener.instance(), "vek", password()), 0) << a.error.message;
  ASSERT_EQ(b.open(listener.instance(), second.name, second.password), 0) << b.error.message;
  // The pid is copied out because the list it comes from is freed at the end of the block.
  int32_t victim = 0;
  {
    Users users(listener.instance());
    ASSERT_EQ(users.rc, 0);
    ASSERT_NE(users.of("vek"), nullptr);
    victim = users.of("vek")->svrpid;
  }
  EXPECT_EQ(TQ_instance_control("127.0.0.1", at, password().c_str(), TQ_INSTANCE_KILL, 999999),
            TQ_PROCESS_SLOT_NOEXIST);
  ASSERT_EQ(TQ_instance_control("127.0.0.1", at, password().c_str(), TQ_INSTANCE_KILL, victim), 0);
  // The server's end reaches the listener asynchronously, so wait for the first report before
  // reading it. A report pairs the pid with an exit code: 99 for a server ended by control, 0 for
  // one whose client left normally.
  ASSERT_TRUE(listener.reported(1));
  EXPECT_EQ(listener.reports()[0], std::make_pair(static_cast<int>(victim), 99));
  EXPECT_EQ(TQ_connection_start_transaction(a.c), TQ_NET_FAILURE);
  EXPECT_EQ(TQ_connection_commit_transaction(a.c), TQ_NET_FAILURE) << "and at every later call";
  EXPECT_EQ(TQ_connection_start_transaction(b.c), 0) << "the other client goes on";
  EXPECT_EQ(TQ_connection_commit_transaction(b.c), 0);
  // The list may trail the end of the process, so a fresh snapshot is taken until one user is
  // left.
  EXPECT_TRUE(eventually([&] { return Users(listener.instance()).count == 1; }));

  ASSERT_EQ(TQ_instance_control("127.0.0.1", at, password().c_str(), TQ_INSTANCE_KILL_ALL, 0), 0);
  // Reports accumulate: this is a's server and b's together. The listener itself outlives
  // KILL_ALL, as the shutdown after it still has to be answered.
  ASSERT_TRUE(listener.reported(2));
  EXPECT_EQ(TQ_connection_start_transaction(b.c), TQ_NET_FAILURE);

  ASSERT_EQ(TQ_instance_control("127.0.0.1", at, password().c_str(), TQ_INSTANCE_SHUTDOWN, 0), 0);
  EXPECT_EQ(listener.wait_exit(), 0);
}

TEST_F(VekapiInstance, AFullInstanceTakesItsClientsAndLeavesNoSlotBehind) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  TQ_INSTANCE_CONFIG config{};
  ASSERT_EQ(TQ_instance_configuration("127.0.0.1", listener.instance().c_str(), &config), 0);
  // The literal 64s below rest on this limit; a different one in the home's configuration should
  // stop the test here.
  ASSERT_EQ(config.maxConnections, 64);
  {
    // Held by pointer, so a connection stays where it is while the vector grows.
    std::vector<std::unique_ptr<Connection>> all;
    for (int k = 0; k < config.maxConnections; ++k) {
      all.push_back(std::make_unique<Connection>());
      ASSERT_EQ(all.back()->open(listener.instance(), "vek", password()), 0)
          << k << ": " << all.back()->error.message;
    }
    Connection one_more;
    EXPECT_EQ(one_more.open(listener.instance(), "vek", password()), -7);
    EXPECT_EQ(text_of(-7), "Maximum number of connections to instance exceeded");
    // The refused 65th client takes no place in the list.
    EXPECT_EQ(Users(listener.instance()).count, 64);
    for (auto& c : all) EXPECT_EQ(TQ_connection_start_transaction(c->c), 0);
  }
  // Leaving the block closes the connections, and each of their 64 servers has to report its end
  // before the codes are checked.
  ASSERT_TRUE(listener.reported(64));
  for (const auto& [pid, code] : listener.reports()) EXPECT_EQ(code, 0) << pid;
  EXPECT_TRUE(eventually([&] { return Users(listener.instance()).count == 0; }));
  TQ_INSTANCE_STATUS status{};
  ASSERT_EQ(TQ_instance_status("127.0.0.1", listener.instance().c_str(), &status), 0);
  EXPECT_EQ(status.connections, 0);
  // Proves that a slot can really be taken again, not just that the count fell to zero.
  Connection after;
  EXPECT_EQ(after.open(listener.instance(), "vek", password()), 0) << after.error.message;
}

}  // namespace

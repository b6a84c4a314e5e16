// How servers end and what they leave, through a real listener: a client's open transaction
// whatever ends its server, idle peers beside logons and the stop, a session whose database
// connection ends, registrations read back after a listener restart, and the limits a client
// cannot pass (streams, blobs, lists of ids).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/outside/hosts/instance_fixture.h"
#include "tests/outside/hosts/wire_client.h"
#include "tests/support/db_host.h"
#include "vek/shared_region.h"
#include "vek/tq_reginfo.h"
#include "vek/tqs_row_transfer.h"

namespace {

using namespace vek::test::wire;
using Endings = Instance;

enum : int32_t {
  kGetConnectionError = 0,
  kOpenLog = 15,
  kLogIdList = 19,
  kBeginTransaction = 20,
  kCommitTransaction = 21,
  kTableCreate = 24,
  kMakeLogName = 41,
  kCreateStream = 44,
  kStateLock = 111,
  kInsertTable = 59,
  kExecuteInsertTable = 60,
  kRegistrationCreate = 77,
  kRegistrationGetById = 79,
  kStreamDeleteWhere = 122,
  kRowLockAdd = 160,
  kRowLockGet = 162,
  kRowLockSetStream = 164,
  kGetDbUserName = 212,
};

// A business table of the instance owner with the columns given, registered with flags; its
// registration id.
int32_t make_table(Client& c, const std::string& table, std::vector<TQ_COLUMN_DEF> columns,
                   int32_t flags) {
  EXPECT_EQ(c.call(kTableCreate,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_column_def(ch, static_cast<int16_t>(columns.size()),
                                                columns.data()) == 0 &&
                            CH_write_string(ch, "") == 0 && CH_write_long(ch, 0) == 0;
                   }),
            0)
      << table;
  TQ_REGINFO reg{};
  std::memcpy(reg.tag, "ReG", 4);
  std::strcpy(reg.owner, "VEK");
  std::strcpy(reg.table_name, table.c_str());
  std::strcpy(reg.rowid_column, "ID");
  reg.object_flags = flags;
  reg.minimum_id = 1;
  const int status = c.call(kRegistrationCreate,
                            [&](CHANNEL* ch) { return CH_write_registration(ch, &reg) == 0; });
  EXPECT_EQ(status, 0) << table;
  return status == 0 ? c.read_long() : 0;
}

TQ_COLUMN_DEF column(const char* name, int32_t type, int32_t size, int32_t nulls) {
  TQ_COLUMN_DEF d{};
  std::strcpy(d.column_name, name);
  d.column_type = type;
  d.size = size;
  d.nulls_allowed = nulls;
  return d;
}

// A table of ten rows (ID 1 to 10, NAME).
void make_ten_rows(Client& c, const std::string& table) {
  ASSERT_GT(
      make_table(c, table, {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 16, 1)},
                 TQ_REG_ROWID_COLUMN),
      0);
  const auto r = vek::test::Database::get().super(
      "INSERT INTO vek." + table + " SELECT g, 'row' || g FROM generate_series(1, 10) g");
  ASSERT_TRUE(r.ok) << r.message;
}

int32_t create_stream(Client& c) {
  EXPECT_EQ(c.call(kCreateStream), 0);
  return c.read_long();
}

// Opens a user transaction and deletes every row of the table in it.
void delete_all_in_a_transaction(Client& c, const std::string& table) {
  ASSERT_EQ(c.call(kBeginTransaction), 0);
  const int32_t stream = create_stream(c);
  ASSERT_EQ(c.call(kStreamDeleteWhere,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 &&
                            CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_dynamic_string(ch, "ID > 0") == 0;
                   }),
            0);
}

VEK_DATABASE_SUITE(Endings);

// Whatever ends a server, its client's work counts only once the client committed it.
TEST_F(Endings, AnOpenTransactionIsRolledBackWhateverEndsItsServer) {
  enum class End { kCommitted, kClientKilled, kBadRequest, kListenerStopped, kListenerKilled };
  struct Case {
    const char* name;
    End end;
    const char* rows_left;
  };
  const Case cases[] = {
      {"committed, then the client leaves", End::kCommitted, "0"},
      {"client killed -9", End::kClientKilled, "10"},
      {"a request that ends the server", End::kBadRequest, "10"},
      {"orderly stop of the listener", End::kListenerStopped, "10"},
      {"listener killed -9", End::kListenerKilled, "10"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string table = "ENDINGS_TX_" + std::to_string(n++);
    Listener listener(home());
    ASSERT_TRUE(listener.answers());
    {
      Client setup;
      ASSERT_EQ(setup.open(listener.instance(), "vek", password()), 0) << setup.reply().message;
      make_ten_rows(setup, table);
    }
    ASSERT_TRUE(listener.reported(1));
    ASSERT_EQ(vek::test::count_rows(table), "10");
    if (k.end == End::kClientKilled) {
      // The client is a process of its own, killed once its transaction holds the deletes.
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Client c;
        if (c.open(listener.instance(), "vek", password()) != 0) _exit(1);
        delete_all_in_a_transaction(c, table);
        const char done = ::testing::Test::HasFailure() ? 'f' : 'y';
        if (write(ready[1], &done, 1) != 1) _exit(1);
        for (;;) pause();
      }
      ::close(ready[1]);
      char done = 0;
      EXPECT_EQ(read(ready[0], &done, 1), 1);
      EXPECT_EQ(done, 'y');
      ::close(ready[0]);
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      ASSERT_TRUE(listener.reported(2));
    } else {
      Client c;
      ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
      delete_all_in_a_transaction(c, table);
      const int server = c.server_pid();
      switch (k.end) {
        case End::kCommitted:
          ASSERT_EQ(c.call(kCommitTransaction), 0);
          c.close();
          ASSERT_TRUE(listener.reported(2));
          break;
        case End::kBadRequest:
          EXPECT_EQ(c.call(5000), TQ_NET_FAILURE);
          ASSERT_TRUE(listener.reported(2));
          EXPECT_EQ(listener.reports()[1].second, 1);
          break;
        case End::kListenerStopped:
          EXPECT_EQ(listener.stop(), 0);
          break;
        case End::kListenerKilled:
          listener.kill9();
          EXPECT_TRUE(vek::test::eventually([&] { return kill(server, 0) != 0; }));
          break;
        default:
          break;
      }
    }
    EXPECT_EQ(vek::test::count_rows(table), k.rows_left);
  }
}

// A statement waiting for a lock ends when its client goes away, not when the lock comes free.
TEST_F(Endings, AStatementEndsWithItsClient) {
  const std::string table = "ENDINGS_WAIT";
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client holder;
  ASSERT_EQ(holder.open(listener.instance(), "vek", password()), 0) << holder.reply().message;
  make_ten_rows(holder, table);
  delete_all_in_a_transaction(holder, table);
  auto waiting = [] {
    return vek::test::one(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = "
        "current_database() AND wait_event_type = 'Lock'");
  };
  {
    Client waiter;
    ASSERT_EQ(waiter.open(listener.instance(), "vek", password()), 0);
    const int32_t stream = create_stream(waiter);
    // The delete is sent and its answer never read: it waits for the holder's locks.
    CHANNEL* ch = waiter.channel();
    ASSERT_TRUE(CH_write_command(ch, kStreamDeleteWhere) == 0 && CH_write_long(ch, stream) == 0 &&
                CH_write_string(ch, table.c_str()) == 0 &&
                CH_write_dynamic_string(ch, "ID > 0") == 0 && CH_flush(ch) == 0);
    ASSERT_TRUE(vek::test::eventually([&] { return waiting() == "1"; }));
  }
  EXPECT_TRUE(vek::test::eventually([&] { return waiting() == "0"; }));
  ASSERT_TRUE(listener.reported(1));
  // The holder's transaction is its own still.
  EXPECT_EQ(vek::test::count_rows(table), "10");
  ASSERT_EQ(holder.call(kCommitTransaction), 0);
  EXPECT_EQ(vek::test::count_rows(table), "0");
  holder.close();
  EXPECT_EQ(listener.stop(), 0);
}

// A peer that connects and sends nothing holds only its own connection: others log on, the
// ping answers, and the orderly stop ends the listener with the peer still connected.
TEST_F(Endings, AnIdlePeerHoldsNeitherLogonsNorTheStop) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  int idle = -1;
  ASSERT_EQ(TQS_connect_to_valmon("127.0.0.1", listener.instance().c_str(), &idle), 0);
  for (int k = 0; k < 2; ++k) {
    Client c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
    ASSERT_EQ(c.call(kGetDbUserName), 0);
    EXPECT_EQ(c.read_string(), "VEK");
  }
  const std::string ping = run((home() / "bin" / "valmond").string() + " --ping " +
                               listener.instance() + "; echo \"exit $?\"");
  EXPECT_NE(ping.find("answers"), std::string::npos) << ping;
  EXPECT_NE(ping.find("exit 0"), std::string::npos) << ping;
  EXPECT_EQ(listener.stop(), 0);
  ::close(idle);
}

// A logon while the database takes no connections retries in its server, not in the
// listener: the listener answers meanwhile, and the client gets the logon's own code and
// text once the retries are over.
TEST_F(Endings, ALogonThatWaitsForTheDatabaseHoldsNotTheListener) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string database = vek::test::Database::get().name();
  auto allow = [&](bool on) {
    const auto r = vek::test::Database::get().super(
        "ALTER DATABASE \"" + database + "\" ALLOW_CONNECTIONS " + (on ? "true" : "false"),
        "postgres");
    EXPECT_TRUE(r.ok) << r.message;
  };
  struct Allow {
    std::function<void(bool)> set;
    ~Allow() { set(true); }
  } again{allow};
  allow(false);
  int status = 0;
  std::string message;
  std::thread logon([&] {
    Client c;
    status = c.open(listener.instance(), "vek", password());
    message = c.reply().message;
  });
  const std::string ping = run((home() / "bin" / "valmond").string() + " --ping " +
                               listener.instance() + "; echo \"exit $?\"");
  EXPECT_NE(ping.find("exit 0"), std::string::npos) << ping;
  logon.join();
  EXPECT_EQ(status, TQ_DBMS_ERROR);
  EXPECT_NE(message.find("ORACLE not available"), std::string::npos) << message;
  allow(true);
  Client later;
  ASSERT_EQ(later.open(listener.instance(), "vek", password()), 0) << later.reply().message;
  later.close();
  EXPECT_EQ(listener.stop(), 0);
}

// A server whose session lost its database connection (here its backend is ended, as a
// database restart ends every one) ends: its client finds the connection closed, and the
// listener starts new servers on new sessions.
TEST_F(Endings, AServerWhoseDatabaseConnectionEndedEndsItself) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  // A registration that does not exist, looked for in the registry.
  auto look_up = [](Client& client) {
    return client.call(kRegistrationGetById,
                       [](CHANNEL* ch) { return CH_write_long(ch, 99999) == 0; });
  };
  ASSERT_EQ(look_up(c), TQ_INVALID_REGISTRATION_ID);
  const auto ended = vek::test::Database::get().super(
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
      "current_database() AND pid <> pg_backend_pid() AND usename <> current_user");
  ASSERT_TRUE(ended.ok) << ended.message;
  EXPECT_EQ(look_up(c), TQ_NET_FAILURE);
  ASSERT_TRUE(listener.reported(1));
  EXPECT_EQ(listener.reports()[0].first, c.server_pid());
  EXPECT_EQ(listener.reports()[0].second, 1);
  Client again;
  ASSERT_EQ(again.open(listener.instance(), "vek", password()), 0) << again.reply().message;
  EXPECT_EQ(look_up(again), TQ_INVALID_REGISTRATION_ID);
  again.close();
  EXPECT_EQ(listener.stop(), 0);
}

// Row locks of a table registered before the listener restarted: the registration read back
// by its id is the registry's, with its row-locking flags.
TEST_F(Endings, RowLocksWorkOnATableRegisteredBeforeAListenerRestart) {
  const std::string table = "ENDINGS_LOCKED";
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  int32_t registration = 0;
  {
    Client setup;
    ASSERT_EQ(setup.open(listener.instance(), "vek", password()), 0);
    registration = make_table(setup, table, {column("ID", TQ_INTEGER, 10, 0)},
                              TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK | TQ_REG_ROW_LOCKING);
    ASSERT_GT(registration, 0);
  }
  const auto rows =
      vek::test::Database::get().super("INSERT INTO vek." + table + " (id) VALUES (1), (2), (3)");
  ASSERT_TRUE(rows.ok) << rows.message;
  EXPECT_EQ(listener.stop(), 0);
  listener.start();
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  const int32_t stream = create_stream(c);
  ASSERT_EQ(c.call(kRowLockSetStream,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 && CH_write_long(ch, registration) == 0;
                   }),
            0);
  const std::vector<int32_t> ids{1, 2, 3};
  ASSERT_EQ(c.call(kRowLockAdd,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 && CH_write_long(ch, 3) == 0 &&
                            CH_write_fid_array(ch, ids.data(), 3) == 0;
                   }),
            0);
  ASSERT_EQ(c.call(kRowLockGet, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);
  const int32_t held = c.read_long();
  ASSERT_EQ(held, 3);
  std::vector<int32_t> got(3);
  ASSERT_EQ(CH_read_fid_array(c.channel(), got.data(), 3), 0);
  EXPECT_EQ(got, ids);
  c.close();
  EXPECT_EQ(listener.stop(), 0);
}

// The connection's limits answer with their codes and the connection goes on: streams above
// MAXSTREAMS (25 by default), a blob above MAXBLOBSIZE (1000000) or longer than its length
// says, a list of ids longer than one array carries, state locks above its share.
TEST_F(Endings, TheConnectionsLimitsAnswerWithTheirCodes) {
  const std::string table = "ENDINGS_BLOBS";
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  const int32_t registration =
      make_table(c, table, {column("ID", TQ_INTEGER, 10, 0), column("DATA", TQ_BLOB, 0, 1)},
                 TQ_REG_ROWID_COLUMN);
  ASSERT_GT(registration, 0);

  std::vector<int32_t> streams;
  for (int k = 0; k < 25; ++k) streams.push_back(create_stream(c));
  EXPECT_EQ(c.call(kCreateStream), TQ_TOO_MANY_STREAMS);
  ASSERT_EQ(c.call(kGetConnectionError), 0);
  EXPECT_EQ(c.read_long(), TQ_TOO_MANY_STREAMS);
  c.read_long();
  c.read_string();
  c.read_string();

  // Rows of an insert stream with a blob each: the announced length, then the blob.
  const int32_t stream = streams[0];
  int16_t n = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(c.call(kInsertTable,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 &&
                            CH_write_dynamic_string(ch, table.c_str()) == 0 &&
                            CH_write_short(ch, 2) == 0 && CH_write_dynamic_string(ch, "ID") == 0 &&
                            CH_write_dynamic_string(ch, "DATA") == 0;
                   }),
            0);
  EXPECT_EQ(c.read_long(), registration);
  ASSERT_EQ(CH_read_column_def(c.channel(), &n, &defs), 0);
  std::vector<TQ_COLUMN_DEF> columns(defs, defs + n);
  std::free(defs);
  c.read_long();  // the raster column id
  ASSERT_EQ(columns.size(), 2u);
  auto insert = [&](int32_t id, int32_t announced, std::size_t sent) {
    int16_t indicators[2] = {TQS_INDICATOR_VALUE, TQS_INDICATOR_VALUE};
    void* values[2] = {&id, nullptr};
    TQS_ROW_POINTERS row{};
    row.column_count = 2;
    row.columns = columns.data();
    row.indicators = indicators;
    row.values = values;
    std::vector<uint8_t> bytes(sent, 0x5a);
    TQ_BLOB_INFO blob{static_cast<int32_t>(sent), bytes.data()};
    return c.call(kExecuteInsertTable, [&](CHANNEL* ch) {
      return CH_write_long(ch, stream) == 0 &&
             TQS_write_out_of_band_row(ch, &row) == TQ_BLOB_VALUES_FOLLOW &&
             CH_write_long(ch, announced) == 0 && TQS_write_direct_blob(ch, &blob) == 0;
    });
  };
  EXPECT_EQ(insert(1, 1000, 1000), 0);
  EXPECT_EQ(insert(2, 1000001, 1000001), TQ_BLOB_TOO_LARGE);
  EXPECT_EQ(insert(3, 10, 20), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(insert(4, 1000000, 1000000), 0);
  EXPECT_EQ(vek::test::count_rows(table), "2");

  // A list of ids longer than one array of the transport.
  ASSERT_EQ(c.call(kMakeLogName), 0);
  const std::string name = c.read_string();
  ASSERT_EQ(c.call(kOpenLog,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, name.c_str()) == 0 &&
                            CH_write_string(ch, ("VEK." + table).c_str()) == 0 &&
                            CH_write_long(ch, 3) == 0;
                   }),
            0);
  const int32_t descriptor = c.read_long();
  std::vector<int32_t> ids(300000);
  for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = static_cast<int32_t>(k + 1);
  // The client's own transport carries no such array: its bytes are written as the ids.
  EXPECT_EQ(c.call(kLogIdList,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, descriptor) == 0 &&
                            CH_write_long(ch, static_cast<int32_t>(ids.size())) == 0 &&
                            CH_write_block(ch, ids.data(), static_cast<int32_t>(ids.size() * 4)) ==
                                0;
                   }),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(c.call(kLogIdList,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, descriptor) == 0 && CH_write_long(ch, 1000) == 0 &&
                            CH_write_fid_array(ch, ids.data(), 1000) == 0;
                   }),
            0);
  ASSERT_EQ(c.call(kGetDbUserName), 0);
  EXPECT_EQ(c.read_string(), "VEK");

  // State locks: a connection's share of the region's (STATELOCKS over CONNECTIONS, 10000 / 64
  // by default); a lock it holds may still change kind, and another connection still locks.
  auto lock = [](Client& client, int32_t state, int32_t kind) {
    return client.call(kStateLock, [&](CHANNEL* ch) {
      return CH_write_long(ch, state) == 0 && CH_write_long(ch, kind) == 0 &&
             CH_write_long(ch, 0) == 0;
    });
  };
  constexpr int32_t kShare = 10000 / 64;
  for (int32_t k = 0; k < kShare; ++k) ASSERT_EQ(lock(c, 900000 + k, SM_SHARED_STATE), 0) << k;
  EXPECT_EQ(lock(c, 900000 + kShare, SM_SHARED_STATE), TQ_NO_LOCK_ENTRY);
  EXPECT_EQ(lock(c, 900000, SM_EXCLUSIVE_STATE), 0);
  Client other;
  ASSERT_EQ(other.open(listener.instance(), "vek", password()), 0);
  EXPECT_EQ(lock(other, 900000 + kShare, SM_SHARED_STATE), 0);
  other.close();
  c.close();
  EXPECT_EQ(listener.stop(), 0);
}

}  // namespace

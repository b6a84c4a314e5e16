// Connections through the client API against a real listener: every transport, every logon
// failure with its code and text, transactions seen by a second connection, the extended
// error after a failing statement, the error texts and the guards.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using VekapiConnections = vek::test::wire::Instance;

// Requests the tests send on a connection's own channel.
enum : int32_t {
  kTableCreate = 24,
  kCreateStream = 44,
  kDeleteStream = 45,
  kPrepareSql = 49,
  kExecuteSql = 50,
  kRegistrationCreate = 77,
  kStreamDeleteWhere = 122,
};

// A request on the connection's channel: the status (-10 when the channel fails).
template <typename Arguments>
int call(TQ_CONNECTION* c, int32_t code, Arguments arguments) {
  // The order on the channel is fixed: request code, arguments, flush, then the status. Results
  // that follow a zero status are left unread, and the caller must read them before its next
  // request, or that request would take them for its own status.
  CHANNEL* ch = c->channel;
  if (TQS_srvr_command(ch, code) != 0 || !arguments(ch)) return TQ_NET_FAILURE;
  int32_t status = 0;
  return CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0 ? status : TQ_NET_FAILURE;
}

// Runs one SQL statement without result columns in a stream of its own.
int run_sql(TQ_CONNECTION* c, const std::string& sql) {
  // A stream lives for one statement: create, prepare, execute, delete. The create reply carries
  // the stream's id after its status, and each later request sends that id first.
  int rc = call(c, kCreateStream, [](CHANNEL*) { return true; });
  if (rc != 0) return rc;
  int32_t stream = 0;
  if (CH_read_long(c->channel, &stream) != 0) return TQ_NET_FAILURE;
  rc = call(c, kPrepareSql, [&](CHANNEL* ch) {
    return CH_write_long(ch, stream) == 0 && CH_write_dynamic_string(ch, sql.c_str()) == 0;
  });
  // The prepare reply brings column definitions even for a statement that has none, so they are
  // read and freed here to keep the channel in step before the execute is sent.
  if (rc == 0) {
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    if (CH_read_column_def(c->channel, &count, &defs) != 0) return TQ_NET_FAILURE;
    std::free(defs);
    rc = call(c, kExecuteSql, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; });
  }
  // The stream is deleted after a failed prepare or execute too. The statement's own failure is
  // returned in preference to that of the delete, so a later success cannot hide it.
  const int closed =
      call(c, kDeleteStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; });
  return rc != 0 ? rc : closed;
}

// The number of rows of table as the connection sees them (-1 on failure).
int rows_seen(TQ_CONNECTION* c, const std::string& table) {
  // Counting goes through the statistics call on this connection, so the result includes the
  // connection's own uncommitted changes and leaves out those of others. That is what the
  // transaction test compares.
  TQ_SQL_CONSTRUCT* construct = nullptr;
  if (TQ_sql_construct_alloc(1, &construct) != 0) return -1;
  std::snprintf(construct->tables[0], TQ_CONSTRUCT_TABLE_ROOM, "%s", table.c_str());
  TQ_TABLE_STATS* stats = nullptr;
  const int rc = TQ_table_calculate_stats(c, "ID", TQ_STATS_COUNT, construct, 0, &stats);
  // A zero return code with no statistics object also counts as a failure, so -1 is never mistaken
  // for an empty table.
  const int count = rc == 0 && stats != nullptr ? stats->row_count : -1;
  TQ_table_free_stats(stats);
  TQ_sql_construct_free(construct);
  return count;
}

// A business table of one INTEGER column ID, made and registered through the connection.
void make_registered_table(TQ_CONNECTION* c, const std::string& table) {
  // The helper returns void because the ASSERT macros leave the function with a plain return.
  TQ_COLUMN_DEF column{};
  std::strcpy(column.column_name, "ID");
  column.column_type = TQ_INTEGER;
  column.size = 10;
  column.nulls_allowed = 1;
  ASSERT_EQ(call(c, kTableCreate,
                 [&](CHANNEL* ch) {
                   return CH_write_string(ch, table.c_str()) == 0 &&
                          CH_write_column_def(ch, 1, &column) == 0 &&
                          CH_write_string(ch, "") == 0 && CH_write_long(ch, 0) == 0;
                 }),
            0);
  TQ_REGINFO reg{};
  // The record is filled by hand, not made by TQ_reginfo_create, so its tag has to be set here.
  // Four bytes are the three letters and the terminating zero.
  std::memcpy(reg.tag, "ReG", 4);
  std::strcpy(reg.owner, "VEK");
  std::strcpy(reg.table_name, table.c_str());
  reg.minimum_id = 1;
  ASSERT_EQ(call(c, kRegistrationCreate,
                 [&](CHANNEL* ch) { return CH_write_registration(ch, &reg) == 0; }),
            0);
  // The new registration's id follows the status. Nothing uses it, but left unread it would be
  // taken for the status of the next request.
  int32_t id = 0;
  ASSERT_EQ(CH_read_long(c->channel, &id), 0);
}

// Deletes the rows of table the where text selects, in a stream of its own.
int delete_where(TQ_CONNECTION* c, const std::string& table, const std::string& where) {
  // The same stream order as in run_sql, except that the delete has no result after its status and
  // so needs no further read.
  int rc = call(c, kCreateStream, [](CHANNEL*) { return true; });
  if (rc != 0) return rc;
  int32_t stream = 0;
  if (CH_read_long(c->channel, &stream) != 0) return TQ_NET_FAILURE;
  rc = call(c, kStreamDeleteWhere, [&](CHANNEL* ch) {
    return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
           CH_write_dynamic_string(ch, where.c_str()) == 0;
  });
  const int closed =
      call(c, kDeleteStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; });
  return rc != 0 ? rc : closed;
}

// One way to connect. A null member stands for a setting that the case does not give, and the test
// derives from it which of the channel's two flags must be on.
struct Transport {
  const char* name;
  const char* transport;  // VEKTRANSPORT
  const char* release;    // VEKCLIENTRELEASE
};

VEK_DATABASE_SUITE(VekapiConnections);

TEST_F(VekapiConnections, EveryTransportConnectsAndItsServerEndsWithTheFree) {
  // The listener serves all three passes, so whatever one transport leaves behind would show in
  // the next.
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const Transport transports[] = {
      {"native", nullptr, nullptr}, {"xdr", "XDR", nullptr}, {"old", nullptr, "80000"}};
  // Counts the servers that must have ended so far: one after the first pass, three after the
  // last.
  std::size_t ended = 0;
  for (const Transport& t : transports) {
    SCOPED_TRACE(t.name);
    Setting transport("VEKTRANSPORT", t.transport);
    Setting release("VEKCLIENTRELEASE", t.release);
    {
      Connection c;
      ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
      EXPECT_NE(TQS_any_connections(), 0);
      // Each flag must follow its own setting alone: native expects 0 and 0, xdr expects 1 and 0,
      // old expects 0 and 1.
      EXPECT_EQ(CH_is_xdr(c.c->channel), t.transport != nullptr ? 1 : 0);
      EXPECT_EQ(CH_is_old_protocol(c.c->channel), t.release != nullptr ? 1 : 0);
      EXPECT_EQ(c.c->max_blob_size, 1000000) << "the instance's MAXBLOBSIZE";
      RELEASE r{};
      ASSERT_EQ(TQ_connection_get_release(c.c, &r), 0);
      // The old case gives 80000 as the client's release, yet the release read through the
      // connection stays 81100.
      EXPECT_EQ(r.release_number, 81100);
      ASSERT_EQ(TQ_connection_start_transaction(c.c), 0);
      ASSERT_EQ(TQ_connection_commit_transaction(c.c), 0);
      EXPECT_EQ(TQ_connection_get_server_time(c.c), 0);
      int32_t dbms = 0;
      ASSERT_EQ(TQS_get_dbms_id(c.c, &dbms), 0);
      EXPECT_EQ(dbms, 1);
    }
    // The connection went out of scope with the block above, so the library must have no
    // connection left before the next transport starts.
    EXPECT_EQ(TQS_any_connections(), 0);
    ++ended;
    // The free closes the socket: the server ends in order.
    ASSERT_TRUE(listener.reported(ended));
    // The newest report belongs to the server that has just ended; its second value must be 0.
    EXPECT_EQ(listener.reports().back().second, 0);
  }
  EXPECT_EQ(listener.stop(), 0);
}

TEST_F(VekapiConnections, AServiceOfTheInstallationsServicesFileNamesItsListener) {
  // Declared before the connections, so it is destroyed after them and they are still served while
  // they are freed.
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const auto services = home() / "etc" / "services.vek";
  {
    // The file is opened to append, which keeps its other entries, and the block closes it so that
    // the line is written out before the name is looked up. For port 5151 the line would be
    // vekapi_svc_5151, a tab and 5151/tcp.
    std::ofstream out(services, std::ios::app);
    out << "vekapi_svc_" << listener.port() << "\t" << listener.port() << "/tcp\n";
  }
  const std::string name = "vekapi_svc_" + std::to_string(listener.port());
  Connection c;
  EXPECT_EQ(c.open(name, "vek", password()), 0) << c.error.message;
  TQ_INSTANCE_STATUS status{};
  // The status query finds the listener through the same service name. It must report one
  // connection, the one still open in c, so the query does not count itself.
  EXPECT_EQ(TQ_instance_status("localhost", name.c_str(), &status), 0);
  EXPECT_EQ(status.connections, 1);
  // The next create gets null for server, instance and database, so it can reach this listener
  // only through the name set here.
  Setting instance("VEKINSTANCE", name.c_str());
  Connection by_default;
  EXPECT_EQ(TQ_connection_create(nullptr, nullptr, nullptr, "vek", password().c_str(),
                                 &by_default.error, &by_default.c),
            0)
      << by_default.error.message;
}

TEST_F(VekapiConnections, EveryLogonFailureGivesItsCodeAndText) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  // The port: form names a listener by number and needs no services entry, so this case gets as
  // far as the connection attempt and fails there.
  const std::string nobody = "port:" + std::to_string(free_port());
  // The cases fail at different stages: finding the machine, finding the service, reaching the
  // listener, logging on. Names under .invalid are reserved and never resolve, so the first case
  // does not depend on the network it runs in.
  struct Case {
    const char* name;
    std::string server, instance, database, user, password;
    int code;
    const char* text;
    bool database_text;  // the error record carries the database's own message
  } cases[] = {
      {"unknown server machine", "no-such-machine.invalid", listener.instance(), "", "vek",
       password(), TQ_SERVER_NOT_FOUND, "Server machine not found", false},
      {"no listener", "127.0.0.1", nobody, "", "vek", password(), TQ_SERVER_NOT_RUNNING,
       "VEK not running on server", false},
      {"unknown service", "127.0.0.1", "no_such_vek_instance", "", "vek", password(),
       TQ_SERVICE_NOT_FOUND, "Entry for VEK instance not found in services file", false},
      {"wrong password", "127.0.0.1", listener.instance(), "", "vek", "not-the-password",
       TQ_LOGIN_NOT_ALLOWED, "Bad login user", true},
      {"unknown user", "127.0.0.1", listener.instance(), "", "no_such_user", "pw",
       TQ_LOGIN_NOT_ALLOWED, "Bad login user", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TQ_ERROR error{};
    // A value that no case expects, so a matching code afterwards proves that the call filled the
    // record.
    error.error_code = 12345;
    TQ_CONNECTION* c = nullptr;
    const int rc = TQ_connection_create(k.server.c_str(), k.instance.c_str(), k.database.c_str(),
                                        k.user.c_str(), k.password.c_str(), &error, &c);
    EXPECT_EQ(rc, k.code);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(error.error_code, k.code);
    EXPECT_EQ(text_of(rc), k.text);
    // Just the two refused logons get as far as the database, so they alone must bring a message
    // from it.
    if (k.database_text) {
      EXPECT_STRNE(error.message, "");
    }
    // The password never reaches the record.
    EXPECT_EQ(std::string(error.message).find("not-the-password"), std::string::npos);
  }
  // A failed create must not leave a connection in the library's count, whatever stage it reached.
  EXPECT_EQ(TQS_any_connections(), 0);
  // No server stays behind a failed logon.
  EXPECT_EQ(listener.stop(), 0);
}

TEST_F(VekapiConnections, ATransactionIsSeenByASecondConnectionOnlyAfterItsCommit) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection a, b;
  ASSERT_EQ(a.open(listener.instance(), "vek", password()), 0) << a.error.message;
  ASSERT_EQ(b.open(listener.instance(), "vek", password()), 0) << b.error.message;
  const std::string table = "VEKAPI_TX";
  make_registered_table(a.c, table);
  // The rows are put in by another session, outside both connections, so the first count of 3 seen
  // by b is the committed starting point.
  const vek::test::SqlResult filled =
      vek::test::Database::get().super("INSERT INTO vek.vekapi_tx (id) VALUES (1), (2), (3)");
  ASSERT_TRUE(filled.ok) << filled.message;
  ASSERT_EQ(rows_seen(b.c, table), 3);

  // From 3 rows, a deletes one inside its transaction: a must count 2 while b still counts 3, and
  // b follows to 2 after the commit.
  ASSERT_EQ(TQ_connection_start_transaction(a.c), 0);
  ASSERT_EQ(delete_where(a.c, table, "ID = 1"), 0);
  EXPECT_EQ(rows_seen(a.c, table), 2) << "its own transaction sees the change";
  EXPECT_EQ(rows_seen(b.c, table), 3) << "not before the commit";
  ASSERT_EQ(TQ_connection_commit_transaction(a.c), 0);
  EXPECT_EQ(rows_seen(b.c, table), 2);

  // The same steps end in a rollback: a counts 1 during the transaction and 2 again after it, and
  // b must not have lost a row.
  ASSERT_EQ(TQ_connection_start_transaction(a.c), 0);
  ASSERT_EQ(delete_where(a.c, table, "ID = 2"), 0);
  EXPECT_EQ(rows_seen(a.c, table), 1);
  ASSERT_EQ(TQ_connection_rollback_transaction(a.c), 0);
  EXPECT_EQ(rows_seen(a.c, table), 2);
  EXPECT_EQ(rows_seen(b.c, table), 2) << "a rolled-back change is never seen";

  // Outside a transaction every request is committed at once.
  ASSERT_EQ(delete_where(a.c, table, "ID = 3"), 0);
  // Rows 2 and 3 were left, and row 3 was deleted without a transaction, so b sees 1 with no
  // commit call in between.
  EXPECT_EQ(rows_seen(b.c, table), 1);
  // An autocommit interval of 50 is accepted; 0 is refused as an argument.
  EXPECT_EQ(TQ_connection_set_transaction_autocommit(a.c, 50), 0);
  EXPECT_EQ(TQ_connection_set_transaction_autocommit(a.c, 0), TQ_INVALID_ARGUMENT);
}

TEST_F(VekapiConnections, TheExtendedErrorOfAFailingStatementHoldsTheDatabasesError) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection a;
  ASSERT_EQ(a.open(listener.instance(), "vek", password()), 0) << a.error.message;
  // The two open brackets are never closed, which the database reports as ORA-00907. By the time
  // run_sql returns, it has also deleted the stream, so the extended error must outlive that later
  // successful request.
  const int rc = run_sql(a.c, "SELECT (( FROM DUAL");
  ASSERT_EQ(rc, TQ_DBMS_ERROR);
  TQ_ERROR error{};
  ASSERT_EQ(TQ_connection_get_ext_error(a.c, &error), 0);
  EXPECT_EQ(error.error_code, TQ_DBMS_ERROR);
  EXPECT_EQ(error.dbms_code, 907);
  EXPECT_NE(std::string(error.message).find("ORA-00907"), std::string::npos) << error.message;
  // The connection goes on.
  RELEASE r{};
  EXPECT_EQ(TQ_connection_get_release(a.c, &r), 0);
}

TEST_F(VekapiConnections, ApplicationIdsTravelAsAListAndTheConnectionGoesOn) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection a;
  ASSERT_EQ(a.open(listener.instance(), "vek", password()), 0) << a.error.message;
  // One array serves the first three calls with counts 1, 2 and 0. An empty list is valid, while a
  // null array with a count of 1 and a negative count each have their own code.
  const int32_t ids[] = {7, 9};
  EXPECT_EQ(TQ_connection_set_application_ids(a.c, ids, 1), 0);
  EXPECT_EQ(TQ_connection_set_application_ids(a.c, ids, 2), 0);
  EXPECT_EQ(TQ_connection_set_application_ids(a.c, ids, 0), 0);
  EXPECT_EQ(TQ_connection_set_application_ids(a.c, nullptr, 1), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQ_connection_set_application_ids(a.c, ids, -1), TQ_INVALID_ARGUMENT);
  // A transaction started and rolled back afterwards shows that neither the lists nor the refused
  // calls left the channel out of step.
  EXPECT_EQ(TQ_connection_start_transaction(a.c), 0);
  EXPECT_EQ(TQ_connection_rollback_transaction(a.c), 0);
}

// A call holding the connection's guard, as a stream call does while it asks the release.
TEST_F(VekapiConnections, ConcurrencyModesGuardTheConnectionAndLetACallMakeCallsOfItsOwn) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection a;
  ASSERT_EQ(a.open(listener.instance(), "vek", password()), 0) << a.error.message;
  EXPECT_EQ(TQ_connection_set_concurrency(a.c, 4), TQ_INVALID_ARGUMENT);
  struct Case {
    int32_t mode;
    int other_thread;  // what another thread's call gets while the guard is held
  } cases[] = {{TQ_LOCK_WAIT_POLICY, 0}, {TQ_TRYLOCK_POLICY, -111}, {TQ_ONE_THREAD_POLICY, -110}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    ASSERT_EQ(TQ_connection_set_concurrency(a.c, k.mode), 0);
    // TQS_connection_ok checks the handle and takes the guard, and TQS_connection_return gives it
    // back and hands on the code passed to it. Everything between the two runs with the guard held
    // by this thread.
    ASSERT_EQ(TQS_connection_ok(a.c), 0);
    RELEASE r{};
    // The holder must be able to enter again. A guard that could not be taken twice by one thread
    // would make this call wait for itself under the waiting policy.
    EXPECT_EQ(TQ_connection_get_release(a.c, &r), 0) << "a call inside a call";
    int other = 1;
    // Under the waiting policy the second thread makes no call here: it would wait for the guard
    // while this thread waits in join, and neither would go on. Its result is set to the expected
    // 0 instead.
    std::thread t(
        [&] { other = k.mode == TQ_LOCK_WAIT_POLICY ? 0 : TQ_connection_get_release(a.c, &r); });
    t.join();
    EXPECT_EQ(other, k.other_thread);
    EXPECT_EQ(TQS_connection_return(a.c, 0), 0);
    // Released: a waiting call of another thread goes through.
    std::thread u([&] { other = TQ_connection_get_release(a.c, &r); });
    u.join();
    // The one-thread policy refuses another thread even when the guard is free, so it still gives
    // -110. Under the other two policies the call now succeeds.
    EXPECT_EQ(other, k.mode == TQ_ONE_THREAD_POLICY ? -110 : 0);
  }
  ASSERT_EQ(TQ_connection_set_concurrency(a.c, TQ_UNPROTECTED_POLICY), 0);
}

TEST(VekapiGuards, NullAndFreedHandlesAndConcurrencyModes) {
  EXPECT_EQ(TQS_connection_ok(nullptr), -92);
  EXPECT_EQ(TQ_connection_start_transaction(nullptr), -92);
  // An object of zeros gets the same -92 as a null handle, so handles must come from
  // TQ_connection_create.
  TQ_CONNECTION never{};
  EXPECT_EQ(TQS_connection_ok(&never), -92) << "a handle the library did not make";
  EXPECT_EQ(TQS_stream_ok(nullptr), -107);
  TQ_connection_free(nullptr);
  TQ_CONNECTION* c = nullptr;
  // The error record is optional: with null in its place the return code still tells the failure.
  // The place for the new connection is required, and the next call gets the argument's code, not
  // that of the missing server.
  EXPECT_EQ(TQ_connection_create("127.0.0.1", "port:1", "", "u", "p", nullptr, &c),
            TQ_SERVER_NOT_RUNNING);
  EXPECT_EQ(TQ_connection_create("127.0.0.1", "port:1", "", "u", "p", nullptr, nullptr),
            TQ_NULL_ARGUMENT);
}

TEST(VekapiErrorTexts, TheTableGivesEveryCodeItsTextAndOthersNone) {
  // The codes without a text include gaps inside the range, such as -39 and -61, and the
  // neighbours of known codes: -326 and -1012 have texts, -327 and -1013 have none.
  struct Case {
    int code;
    const char* text;  // nullptr: no text
  } cases[] = {
      {0, "Success"},
      {-9, "Bad login user"},
      {-10, "Network I/O error"},
      {-51, "Underlying DBMS error"},
      {-88, "This VEK server does not support this client or operation"},
      {-98, "Underlying DBMS did not accept username/password"},
      {-210, "The operation requested is unsupported"},
      {-326, "A requested operation is unsupported on a multiversion table"},
      {-1001, "Entity type of shape changed by function"},
      {-1004, "Column value is NULL"},
      {-1012, "Spatial index not created"},
      {-39, nullptr},
      {-61, nullptr},
      {-327, nullptr},
      {-328, nullptr},
      {-1013, nullptr},
      {1, nullptr},
      {-5000, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    char text[TQ_ERROR_TEXT_ROOM];
    // The buffer starts full of x with no terminating zero, so the comparison succeeds only if the
    // call writes the whole text and its end.
    std::memset(text, 'x', sizeof text);
    const int rc = TQ_error_get_string(k.code, text);
    if (k.text != nullptr) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(text, k.text);
    } else {
      EXPECT_NE(rc, 0);
    }
  }
  EXPECT_NE(TQ_error_get_string(0, nullptr), 0);
}

}  // namespace

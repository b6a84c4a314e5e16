// Log files on the private database: names and the session tag, writes in arrays of 100 seen
// from another session, reads of distinct ids in batches, the open modes, the purge of ended
// sessions' log files under a host that keeps the four-digit contract, persistent ids across
// the session's end, another user's reads through the grants, and the set operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/registry/registry_log.h"
#include "tests/dblayer/oci8/dbtune_fixture.h"
#include "vek/db_log.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::exec;

// A host of several sessions: each connection's process record, and the live sessions by the
// last four digits of the process id they were handed (no two live ones share them).
struct FakeHost {
  // Handed to the library as the host's user data, so one static callback can tell which session
  // is asking and still reach the shared table through host.
  struct Connection {
    FakeHost* host;
    int32_t pid;    // the host's id for the connection
    int32_t start;  // seconds since 1970
  };
  // Shared by the host's connections. An entry here is what makes a session count as alive,
  // because lookup reads nothing else.
  std::map<int32_t, int32_t> live;  // four digits -> start time
  // Held through unique_ptr so that a Connection keeps its address when the vector grows. The
  // library keeps calling back with that raw pointer while a session is open.
  std::vector<std::unique_ptr<Connection>> connections;

  // A connection of a real process id; an id whose four digits a live session has is moved on.
  Connection* connect(int32_t real_pid, int32_t start) {
    // Steps forward until the four digits are free. With 123 already live, a real id of 10123
    // becomes 10124, and a following 20123 passes over both 0123 and 0124 and becomes 20125. The
    // loop relies on fewer than 10000 live sessions.
    int32_t pid = real_pid;
    while (live.count(pid % 10000) != 0) ++pid;
    live[pid % 10000] = start;
    connections.push_back(std::make_unique<Connection>(Connection{this, pid, start}));
    return connections.back().get();
  }
  // Only the live entry goes. The Connection stays in the vector, so a session that is still open
  // can go on using its pointer until it is closed.
  void kill(const Connection* c) { live.erase(c->pid % 10000); }

  // Fills the caller's own process record, seen here as an array of int32_t: the id goes into slot
  // 0 and the start time into slot 2. Slot 1 is left untouched.
  static int info(void* data, void* record) {
    auto* c = static_cast<Connection*>(data);
    static_cast<int32_t*>(record)[0] = c->pid;
    static_cast<int32_t*>(record)[2] = c->start;
    return 0;
  }
  // Answers for any session of the host, not just the asking one: data only leads to the shared
  // table. A nonzero result means that no live session has these digits.
  static int lookup(void* data, int32_t digits, void* record) {
    const auto* c = static_cast<Connection*>(data);
    const auto found = c->host->live.find(digits);
    if (found == c->host->live.end()) return -1;
    // Gives back the four digits, not the full id that info reports, since the digits are the key
    // that was asked for.
    static_cast<int32_t*>(record)[0] = digits;
    static_cast<int32_t*>(record)[2] = found->second;
    return 0;
  }
  // Any id other than 7 yields LT_OTHER, so callers must let only 7 and 8 through, as both
  // callbacks below do.
  static TQ_REGINFO registration_of(int32_t id) {
    TQ_REGINFO reg{};
    reg.registration_id = id;
    vek::db::store(reg.owner, sizeof reg.owner, "VEK");
    vek::db::store(reg.table_name, sizeof reg.table_name, id == 7 ? "LT_ROADS" : "LT_OTHER");
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "OBJECTID");
    reg.object_flags = 3;
    return reg;
  }
  static int registration(void*, const char* table, void* out) {
    const std::string name = table;
    // Matches a substring, so the name is found with or without an owner in front. The answer does
    // not depend on the table existing in the database.
    if (name.find("LT_ROADS") != std::string::npos) {
      *static_cast<TQ_REGINFO*>(out) = registration_of(7);
    } else if (name.find("LT_OTHER") != std::string::npos) {
      *static_cast<TQ_REGINFO*>(out) = registration_of(8);
    } else {
      return TQ_TABLE_NOT_REGISTERED;
    }
    return 0;
  }
  static int registration_by_id(void*, int32_t id, void* out) {
    // Accepts the same two ids that the lookup by name hands out, so a log file's stored
    // registration id resolves to the same table again.
    if (id != 7 && id != 8) return TQ_TABLE_NOT_REGISTERED;
    *static_cast<TQ_REGINFO*>(out) = registration_of(id);
    return 0;
  }

  // The callbacks are plain function pointers, which is why they are static members and the lambda
  // captures nothing. What differs between sessions is the user data pointer alone.
  DB_HOST_CONFIG config(Connection* c) {
    DB_HOST_CONFIG cfg{};
    cfg.host_user_data = c;
    cfg.process_info_callback = info;
    cfg.process_lookup_callback = lookup;
    cfg.registration_callback = registration;
    cfg.registration_by_id_callback = registration_by_id;
    cfg.rollback_callback = [](void*) {};
    return cfg;
  }
};

using Session = vek::test::SessionPtr;

class LogFiles : public vek::test::dbtune::DbtuneTest {
 protected:
  void SetUp() override {
    DbtuneTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before the session is used.
    if (HasFatalFailure()) return;
    // Lets the sessions opened as another database user read this table too.
    ASSERT_TRUE(Database::get().super("GRANT SELECT ON vek.dbtune TO PUBLIC").ok);
    ASSERT_EQ(DB_log_system_tables_create(s()), 0) << s()->xerr.message;
    ASSERT_EQ(DB_log_system_tables_exist(s()), 0) << s()->xerr.message;
    // owner_ is a separate session and sees only what has been committed, so this has to come
    // before it is opened.
    ASSERT_EQ(db_oci_commit(s()), 0);
    // The numbers fix the expected tag: the process digits 0123 followed by the last four digits
    // of the start, 70042 % 10000 = 0042, give 1230042.
    owner_ = open("vek", Database::get().owner_password(), 123, 70042);
    ASSERT_NE(owner_, nullptr);
    ASSERT_EQ(DB_log_init(o()), 0);
  }

  // Registers a new process with the fake host, then opens a database session that reports it. On
  // failure the result is null, so callers that go on to use the session have to rely on it having
  // opened.
  Session open(const std::string& user, const std::string& password, int32_t pid,
               int32_t start) {
    FakeHost::Connection* c = host_.connect(pid, start);
    // Remembers the latest connection only. A test that wants to kill a session must copy this
    // pointer before it opens the next one.
    connection_ = c;
    const DB_HOST_CONFIG cfg = host_.config(c);
    DB_SESSION* raw = nullptr;
    const int rc = DB_instance_open("", user.c_str(), password.c_str(), &cfg, &raw);
    EXPECT_EQ(rc, 0) << DB_instance_get_xerr(raw).message;
    if (rc != 0) {
      // The handle is closed even after a failed open, and only after the message above has been
      // read from it.
      DB_instance_close(raw);
      return nullptr;
    }
    return Session(raw);
  }
  DB_SESSION* o() { return owner_.get(); }

  // Builds the request that DB_log_open and DB_log_create take. Ids, session tag and registration
  // are left zero; a successful open fills them in, so the tests read them back from the same
  // struct.
  static TQ_LOGINFO record(const char* name, uint32_t flags = TQ_LOG_TABLE_ROWIDS,
                           const char* table = "VEK.LT_ROADS") {
    TQ_LOGINFO log{};
    // Copies exactly the size of the field, without relying on a terminator.
    std::memcpy(log.tag, TQ_LOGINFO_TAG, sizeof log.tag);
    vek::db::store(log.name, sizeof log.name, name);
    vek::db::store(log.target_table, sizeof log.target_table, table);
    log.flags = flags;
    return log;
  }
  // Creates a log file holding ids (written through the buffer, then closed).
  static void make(DB_SESSION* s, const char* name, const std::vector<int32_t>& ids,
                   uint32_t flags = TQ_LOG_TABLE_ROWIDS, const char* table = "VEK.LT_ROADS") {
    // Mode 3 creates and refuses an existing name, so each name can be made once per test unless
    // it is deleted in between. Nothing is committed here: callers commit when another session has
    // to see the file.
    TQ_LOGINFO log = record(name, flags, table);
    int32_t fd = 0;
    ASSERT_EQ(DB_log_open(s, &log, 3, &fd), 0) << s->xerr.message;
    ASSERT_EQ(DB_log_add_id_list(s, fd, ids.data(), static_cast<int32_t>(ids.size())), 0);
    ASSERT_EQ(DB_log_close(s, fd), 0) << s->xerr.message;
  }
  // Every distinct id of a log file, sorted.
  static std::vector<int32_t> ids(DB_SESSION* s, const char* name) {
    // Takes any log file whatever its table: with the target table cleared the name alone selects
    // it, where a differing table could make the open fail.
    TQ_LOGINFO log = record(name);
    log.target_table[0] = '\0';
    int32_t fd = 0;
    EXPECT_EQ(DB_log_open(s, &log, 0, &fd), 0) << name << ": " << s->xerr.message;
    // Room for 1000 ids, well above what the tests store, so a single call is expected to reach
    // the end and return TQ_FINISHED.
    std::vector<int32_t> out(1000);
    int32_t count = 0;
    EXPECT_EQ(DB_log_get_id_list(s, fd, 1000, out.data(), &count), TQ_FINISHED);
    DB_log_close(s, fd);
    out.resize(static_cast<std::size_t>(count));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Counts stored rows, duplicates included, which the distinct reads of ids cannot show. It runs
  // in a different session, so the tests commit first, and ids still in a write buffer are not
  // counted.
  static std::string rows_of(const TQ_LOGINFO& log) {
    auto r = Database::get().super("SELECT count(*) FROM vek.vek_logfile_data WHERE "
                                   "logfile_data_id = " + std::to_string(log.logfile_data_id));
    // A failed query returns its message in place of the number, so the comparison in the test
    // fails and shows the reason.
    return r.ok && !r.rows.empty() ? r.rows[0][0].value_or("") : r.message;
  }

  // Declared before owner_, so it is destroyed after it: closing the session can still reach its
  // Connection.
  FakeHost host_;
  FakeHost::Connection* connection_ = nullptr;
  Session owner_;
};
VEK_DATABASE_SUITE(LogFiles);

TEST_F(LogFiles, TagNamesAndSeparators) {
  // Process 123 started at a second ending in 0042.
  EXPECT_EQ(o()->log_session_tag, 1230042);
  char name[TQ_LOG_NAME_SIZE];
  // The tag is padded to eight digits and followed by a counter of the session that starts at 0
  // and goes up with each call.
  ASSERT_EQ(DB_log_make_name(o(), name), 0);
  EXPECT_STREQ(name, "VEK.XX01230042_0");
  ASSERT_EQ(DB_log_make_name(o(), name), 0);
  EXPECT_STREQ(name, "VEK.XX01230042_1");

  // One separator of any listed kind splits owner from name, and both come back in upper case.
  // Without a separator the owner is the session's user. A second separator, as in A|B\C, or an
  // empty name, as in U., is refused. A quote is accepted in the name but not in the owner.
  const struct {
    const char* text;
    int rc;
    const char* owner;
    const char* name;
  } cases[] = {{"U\\LOG1", 0, "U", "LOG1"},     {"U|LOG1", 0, "U", "LOG1"},
               {"U LOG1", 0, "U", "LOG1"},      {"U,LOG1", 0, "U", "LOG1"},
               {"U:LOG1", 0, "U", "LOG1"},      {"U;LOG1", 0, "U", "LOG1"},
               {"U!LOG1", 0, "U", "LOG1"},      {"u.log1", 0, "U", "LOG1"},
               {"LOG1", 0, "VEK", "LOG1"},      {"A|B\\C", -66, "", ""},
               {"X\\it's", 0, "X", "IT'S"},     {"O'X.LOG", -66, "", ""},
               {"A B|C", -66, "", ""},          {"", -66, "", ""},
               {"U.", -66, "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vek::db::log::Name parsed;
    // An owner that is not an identifier never reaches a statement.
    const int rc = vek::db::log::parse_name(o(), c.text, parsed);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(parsed.owner, c.owner);
      EXPECT_EQ(parsed.name, c.name);
    }
  }
  // Names are built from the session's log state, so after the end the call is refused until
  // DB_log_init runs again.
  EXPECT_EQ(DB_log_end(o()), 0);
  EXPECT_EQ(DB_log_make_name(o(), name), TQ_LOG_NOT_ALLOWED);
}

TEST_F(LogFiles, WritesInArraysOfAHundredAndReadsDistinctIds) {
  TQ_LOGINFO log = record("VEK.WRITES");
  int32_t fd = 0;
  ASSERT_EQ(DB_log_open(o(), &log, 3, &fd), 0) << o()->xerr.message;
  EXPECT_EQ(log.registration_id, 7);
  EXPECT_STREQ(log.name, "VEK.WRITES");
  EXPECT_EQ(log.session_tag, 1230042);
  std::vector<int32_t> in;
  for (int32_t i = 1; i <= 230; ++i) in.push_back(i);
  for (int32_t i = 1; i <= 20; ++i) in.push_back(i);  // 250 ids, 230 distinct
  // The list now has 252 entries, 250 of them valid. The two bad ones sit inside the first
  // hundred, so an array insert has to step over them.
  in.insert(in.begin() + 50, {0, -5});                // skipped, not counted
  ASSERT_EQ(DB_log_add_id_list(o(), fd, in.data(), static_cast<int32_t>(in.size())), 0);
  ASSERT_EQ(db_oci_commit(o()), 0);
  EXPECT_EQ(rows_of(log), "200");  // two array inserts of 100; 50 wait in the buffer
  // Closing writes the 50 ids left over, which brings the stored rows to 250, the 20 repeated ids
  // included.
  ASSERT_EQ(DB_log_close(o(), fd), 0);
  ASSERT_EQ(db_oci_commit(o()), 0);
  EXPECT_EQ(rows_of(log), "250");
  int32_t count = 0;
  ASSERT_EQ(DB_log_count(o(), &log, &count), 0);
  EXPECT_EQ(count, 230);

  // Another separator and lower case still find VEK.WRITES.
  TQ_LOGINFO reader = record("vek|writes");
  ASSERT_EQ(DB_log_open(o(), &reader, 0, &fd), 0) << o()->xerr.message;
  std::vector<int32_t> out(250);
  // The buffer holds 250 but only 230 distinct ids exist, so the first call already finishes. A
  // further call is no error: it finishes again with a count of 0.
  EXPECT_EQ(DB_log_get_id_list(o(), fd, 250, out.data(), &count), TQ_FINISHED);
  EXPECT_EQ(count, 230);
  EXPECT_EQ(DB_log_get_id_list(o(), fd, 250, out.data(), &count), TQ_FINISHED);
  EXPECT_EQ(count, 0);
  // The descriptor is open in mode 0, which only reads. Once it is closed, the same call fails on
  // the descriptor instead.
  EXPECT_EQ(DB_log_add_id_list(o(), fd, in.data(), 1), TQ_LOG_NOT_ALLOWED);
  EXPECT_EQ(DB_log_close(o(), fd), 0);
  EXPECT_EQ(DB_log_close(o(), fd), TQ_LOG_INVALID_DESCRIPTOR);
  EXPECT_EQ(DB_log_add_id_list(o(), fd, in.data(), 1), TQ_LOG_INVALID_DESCRIPTOR);
}

TEST_F(LogFiles, OpenModes) {
  make(o(), "VEK.MODES", {1, 2, 3});
  TQ_LOGINFO log = record("VEK.MODES");
  int32_t fd = 0;
  // Creating never takes over an existing file, while modes 2 and 0 below never create one.
  EXPECT_EQ(DB_log_open(o(), &log, 3, &fd), TQ_LOG_EXISTS);
  TQ_LOGINFO missing = record("VEK.NONE");
  EXPECT_EQ(DB_log_open(o(), &missing, 2, &fd), TQ_LOG_NOEXIST);
  EXPECT_EQ(DB_log_open(o(), &missing, 0, &fd), TQ_LOG_NOEXIST);
  EXPECT_EQ(DB_log_open(o(), &log, 4, &fd), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_log_open(o(), &log, 0, nullptr), TQ_NULL_ARGUMENT);
  // An existing name opened with a different target table is a conflict, even in a mode that
  // accepts existing files.
  TQ_LOGINFO other_table = record("VEK.MODES", TQ_LOG_TABLE_ROWIDS, "VEK.LT_OTHER");
  EXPECT_EQ(DB_log_open(o(), &other_table, 2, &fd), TQ_LOG_EXISTS);

  // Mode 2 appends; a reader opened meanwhile sees the writer's buffered ids.
  ASSERT_EQ(DB_log_open(o(), &log, 2, &fd), 0);
  const int32_t more[] = {4, 5};
  ASSERT_EQ(DB_log_add_id_list(o(), fd, more, 2), 0);
  int32_t again = 0;
  // One writer at a time: while fd is open for writing, both writing modes are refused and so is
  // deletion. Reading in mode 0 stays possible, which the ids call below depends on.
  EXPECT_EQ(DB_log_open(o(), &log, 2, &again), TQ_LOG_ALREADY_OPEN);
  EXPECT_EQ(DB_log_open(o(), &log, 1, &again), TQ_LOG_ALREADY_OPEN);
  EXPECT_EQ(DB_log_delete(o(), "VEK.MODES"), TQ_LOG_IS_OPEN);
  // Removing ids: the buffered additions go first, then every row of the id moves away.
  const int32_t drop[] = {2, 5};
  // The file held 1, 2, 3 and the buffer 4, 5. Taking away 2 and 5 leaves 1, 3, 4, so an id that
  // was still buffered is removed as well as a stored one.
  ASSERT_EQ(DB_log_delete_id_list(o(), fd, drop, 2), 0);
  EXPECT_EQ(ids(o(), "VEK.MODES"), (std::vector<int32_t>{1, 3, 4}));
  ASSERT_EQ(DB_log_close(o(), fd), 0);

  // Mode 1 empties an existing log file under a new data id.
  const int32_t old_data = log.logfile_data_id;
  ASSERT_EQ(DB_log_open(o(), &log, 1, &fd), 0);
  EXPECT_NE(log.logfile_data_id, old_data);
  ASSERT_EQ(DB_log_close(o(), fd), 0);
  EXPECT_TRUE(ids(o(), "VEK.MODES").empty());
  // Mode 1 of a missing one creates it.
  TQ_LOGINFO fresh = record("VEK.FRESH");
  ASSERT_EQ(DB_log_open(o(), &fresh, 1, &fd), 0);
  ASSERT_EQ(DB_log_close(o(), fd), 0);
  TQ_LOGINFO stored{};
  ASSERT_EQ(DB_log_get_by_name(o(), "VEK.FRESH", &stored), 0);
  EXPECT_EQ(stored.logfile_id, fresh.logfile_id);
  EXPECT_STREQ(stored.target_table, "VEK.LT_ROADS");
  ASSERT_EQ(DB_log_delete(o(), "VEK.FRESH"), 0);
  EXPECT_EQ(DB_log_get_by_name(o(), "VEK.FRESH", &stored), TQ_LOG_NOEXIST);

  TQ_LOGINFO* list = nullptr;
  int32_t count = 0;
  // A null owner means the session's own user. VEK.FRESH has been deleted, so only VEK.MODES is
  // left. The array belongs to the caller, who releases it with free.
  ASSERT_EQ(DB_log_get_by_owner(o(), nullptr, &list, &count), 0);
  EXPECT_EQ(count, 1);
  std::free(list);
  ASSERT_EQ(DB_log_get_by_table(o(), "VEK", "VEK.LT_OTHER", &list, &count), 0);
  EXPECT_EQ(count, 0);
  std::free(list);
}

TEST_F(LogFiles, IdsSelectedByAQuery) {
  // The result is ignored because the table may not exist yet.
  exec(o(), "DROP TABLE vek.lt_roads", DB_EXEC_DDL);
  ASSERT_EQ(exec(o(), "CREATE TABLE vek.lt_roads (objectid INTEGER, kind INTEGER)", DB_EXEC_DDL), 0);
  // Gives the even ids 2 and 4 kind 0 and the odd ids 1 and 3 kind 1.
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(exec(o(), "INSERT INTO vek.lt_roads VALUES (" + std::to_string(i) + ", " +
                            std::to_string(i % 2) + ")"),
              0);
  TQ_LOGINFO log = record("VEK.BYQUERY");
  int32_t fd = 0;
  ASSERT_EQ(DB_log_open(o(), &log, 3, &fd), 0);
  // Without a table list the query runs on the log file's own target table. This adds 2 and 4, and
  // the next call, which names the table, adds 1.
  EXPECT_EQ(db_log_add_ids_by_query(o(), fd, nullptr, nullptr, "kind = 0"), 0)
      << o()->xerr.message;
  EXPECT_EQ(db_log_add_ids_by_query(o(), fd, nullptr, "vek.lt_roads", "lt_roads.objectid = 1"),
            0)
      << o()->xerr.message;
  // The condition must stay a single expression: a second statement is refused, and so is a
  // closing parenthesis that the text did not open, even when the numbers of both kinds match.
  EXPECT_EQ(db_log_add_ids_by_query(o(), fd, nullptr, nullptr, "1 = 1; DELETE FROM vek.lt_roads"),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(db_log_add_ids_by_query(o(), fd, nullptr, nullptr, "kind = 0) OR (1 = 1"),
            TQ_INVALID_ARGUMENT);
  ASSERT_EQ(DB_log_close(o(), fd), 0);
  // Id 3 is absent, so neither refused condition added anything.
  EXPECT_EQ(ids(o(), "VEK.BYQUERY"), (std::vector<int32_t>{1, 2, 4}));
  exec(o(), "DROP TABLE vek.lt_roads", DB_EXEC_DDL);
}

TEST_F(LogFiles, EndedSessionsLoseTheirLogFilesLiveOnesKeepThem) {
  const std::string pw = Database::get().owner_password();
  // Two live sessions whose real process ids end in the same four digits, and one that dies.
  Session first = open("vek", pw, 10123, 500);
  Session second = open("vek", pw, 20123, 600);
  Session killed = open("vek", pw, 30555, 777);
  // Has to be taken before the next open overwrites connection_.
  FakeHost::Connection* killed_connection = connection_;
  for (DB_SESSION* s : {first.get(), second.get(), killed.get()}) {
    ASSERT_EQ(DB_log_init(s), 0);
  }
  EXPECT_NE(first->log_session_tag, second->log_session_tag);
  make(first.get(), "VEK.FIRST", {1});
  make(second.get(), "VEK.SECOND", {2});
  make(killed.get(), "VEK.KILLED", {3});
  // The files must be committed to be visible to the session opened later, and to outlast the
  // session that is dropped without an orderly end.
  for (DB_SESSION* s : {first.get(), second.get(), killed.get()}) ASSERT_EQ(db_oci_commit(s), 0);
  host_.kill(killed_connection);
  killed.reset();  // ends without DB_log_end

  Session next = open("vek", pw, 40000, 900);
  // Starting the log state of a new session clears up after ended ones. The host no longer knows
  // the digits 0555, so VEK.KILLED goes, while the files of the two sessions still listed as live
  // stay.
  ASSERT_EQ(DB_log_init(next.get()), 0);
  TQ_LOGINFO log{};
  EXPECT_EQ(DB_log_get_by_name(next.get(), "VEK.FIRST", &log), 0);
  EXPECT_EQ(DB_log_get_by_name(next.get(), "VEK.SECOND", &log), 0);
  EXPECT_EQ(DB_log_get_by_name(next.get(), "VEK.KILLED", &log), TQ_LOG_NOEXIST);
  // Each live session's end deletes its own files only.
  ASSERT_EQ(DB_log_end(first.get()), 0);
  // Without this commit the other session would still see VEK.FIRST.
  ASSERT_EQ(db_oci_commit(first.get()), 0);
  EXPECT_EQ(DB_log_get_by_name(next.get(), "VEK.FIRST", &log), TQ_LOG_NOEXIST);
  EXPECT_EQ(DB_log_get_by_name(next.get(), "VEK.SECOND", &log), 0);
}

TEST_F(LogFiles, PersistentBufferedIdsSurviveTheSessionsEnd) {
  TQ_LOGINFO kept = record("VEK.KEPT", TQ_LOG_PERSISTENT | TQ_LOG_TABLE_ROWIDS);
  TQ_LOGINFO temporary = record("VEK.TEMP");
  int32_t kept_fd = 0;
  int32_t temp_fd = 0;
  ASSERT_EQ(DB_log_open(o(), &kept, 3, &kept_fd), 0);
  ASSERT_EQ(DB_log_open(o(), &temporary, 3, &temp_fd), 0);
  // A persistent file carries tag 0 and so belongs to no session, which keeps it out of the
  // deletion at a session's end.
  EXPECT_EQ(kept.session_tag, 0);
  const int32_t some[] = {11, 12, 13};
  ASSERT_EQ(DB_log_add_id_list(o(), kept_fd, some, 3), 0);
  ASSERT_EQ(DB_log_add_id_list(o(), temp_fd, some, 3), 0);
  // Both files are still open, with three ids each, far below the hundred that triggers a write.
  // The end itself has to write out the buffer of the persistent one, as the count of 3 confirms.
  ASSERT_EQ(DB_log_end(o()), 0);
  ASSERT_EQ(db_oci_commit(o()), 0);
  EXPECT_EQ(rows_of(kept), "3");
  ASSERT_EQ(DB_log_init(o()), 0);
  TQ_LOGINFO log{};
  EXPECT_EQ(DB_log_get_by_name(o(), "VEK.KEPT", &log), 0);
  EXPECT_EQ(DB_log_get_by_name(o(), "VEK.TEMP", &log), TQ_LOG_NOEXIST);
  EXPECT_EQ(rows_of(temporary), "0");  // its data rows went with the garbage
}

TEST_F(LogFiles, AnotherUserReadsThroughTheGrantsAndCombines) {
  make(o(), "VEK.SHARED", {1, 2, 3});
  ASSERT_EQ(db_oci_commit(o()), 0);
  // The returned name is used from here on, not the one passed in.
  const std::string user = Database::get().create_role("lt_user", "pw");
  std::string upper = user;
  // The cast keeps toupper defined for characters with a negative value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Session other = open(user, "pw", 555, 1);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(DB_log_system_tables_create(other.get()), 0) << other->xerr.message;
  ASSERT_EQ(DB_log_init(other.get()), 0);
  EXPECT_EQ(ids(other.get(), "VEK.SHARED"), (std::vector<int32_t>{1, 2, 3}));
  TQ_LOGINFO theirs = record("VEK.SHARED");
  int32_t fd = 0;
  // The grants cover reading only: writing, deleting and granting on the owner's behalf are all
  // refused.
  EXPECT_EQ(DB_log_open(other.get(), &theirs, 2, &fd), TQ_LOG_NOT_ALLOWED);
  EXPECT_EQ(DB_log_delete(other.get(), "VEK.SHARED"), TQ_LOG_NOT_ALLOWED);
  EXPECT_EQ(DB_log_grant_access(other.get(), "VEK", upper.c_str()), TQ_LOG_NOT_ALLOWED);

  make(other.get(), (upper + ".MINE").c_str(), {3, 4});
  int32_t count = 0;
  // MINE and BOTH have no owner and so resolve to the session's user, while the first input is
  // another user's file. The union of 1, 2, 3 and 3, 4 has four ids, since 3 counts once.
  ASSERT_EQ(DB_log_combine(other.get(), "VEK.SHARED", "MINE", "BOTH", 2, &count), 0)
      << other->xerr.message;
  EXPECT_EQ(count, 4);
  EXPECT_EQ(ids(other.get(), "BOTH"), (std::vector<int32_t>{1, 2, 3, 4}));
  // Revoked, the owner's log file can no longer be read.
  ASSERT_EQ(DB_log_revoke_access(o(), "vek", "PUBLIC"), 0) << o()->xerr.message;
  ASSERT_EQ(db_oci_commit(o()), 0);
  TQ_LOGINFO log{};
  // Only failure is required, not a particular code.
  EXPECT_NE(DB_log_get_by_name(other.get(), "VEK.SHARED", &log), 0);
  ASSERT_EQ(DB_log_grant_access(o(), "VEK", "PUBLIC"), 0) << o()->xerr.message;
}

TEST_F(LogFiles, SetOperations) {
  make(o(), "VEK.L1", {1, 2, 3});
  make(o(), "VEK.L2", {2, 3, 4});
  const struct {
    int32_t operation;
    const char* result;
    std::vector<int32_t> ids;
  } cases[] = {{1, "VEK.AND", {2, 3}},
               {2, "VEK.OR", {1, 2, 3, 4}},
               {3, "VEK.MINUS", {1}},
               {4, "VEK.XOR", {1, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // Starts at a value no result can have, so a call that leaves the count unset is noticed.
    int32_t count = -1;
    ASSERT_EQ(DB_log_combine(o(), "VEK.L1", "VEK.L2", c.result, c.operation, &count), 0)
        << o()->xerr.message;
    EXPECT_EQ(count, static_cast<int32_t>(c.ids.size()));
    EXPECT_EQ(ids(o(), c.result), c.ids);
  }
  TQ_LOGINFO* list = nullptr;
  int32_t before = 0;
  // Taken after the four results exist, so the later difference shows only what the refused calls
  // and the two new inputs add.
  ASSERT_EQ(DB_log_get_by_owner(o(), "vek", &list, &before), 0);
  std::free(list);

  int32_t count = 0;
  EXPECT_EQ(DB_log_combine(o(), "VEK.L1", "VEK.L2", "VEK.OR", 2, &count), TQ_LOG_EXISTS);
  EXPECT_EQ(DB_log_combine(o(), "VEK.L1", "VEK.L2", "VEK.FIVE", 5, &count), -66);
  // Same kind of ids but registration 8 instead of 7, so the ids of the two inputs cannot be
  // compared.
  make(o(), "VEK.OTHER_REG", {1}, TQ_LOG_TABLE_ROWIDS, "VEK.LT_OTHER");
  EXPECT_EQ(DB_log_combine(o(), "VEK.L1", "VEK.OTHER_REG", "VEK.MIXED", 1, &count), -66);
  // Differs from VEK.L1 in the kind of id it holds, which is refused just like a differing
  // registration.
  TQ_LOGINFO fids = record("VEK.FIDS", TQ_LOG_LAYER_FIDS);
  fids.layer_id = 3;
  vek::db::store(fids.target_column, sizeof fids.target_column, "SHAPE");
  ASSERT_EQ(DB_log_create(o(), &fids), 0) << o()->xerr.message;
  EXPECT_EQ(DB_log_combine(o(), "VEK.L1", "VEK.FIDS", "VEK.MIXED", 1, &count), -66);
  int32_t after = 0;
  ASSERT_EQ(DB_log_get_by_owner(o(), nullptr, &list, &after), 0);
  std::free(list);
  EXPECT_EQ(after, before + 2);  // OTHER_REG and FIDS; no result was left

  int32_t fd = 0;
  TQ_LOGINFO open_one = record("VEK.L2");
  ASSERT_EQ(DB_log_open(o(), &open_one, 0, &fd), 0);
  // An input that is open blocks the operation, even when it is open only for reading.
  EXPECT_EQ(DB_log_combine(o(), "VEK.L1", "VEK.L2", "VEK.BUSY", 1, &count), TQ_LOG_IS_OPEN);
  ASSERT_EQ(DB_log_close(o(), fd), 0);

  // Into the first input: its ids are replaced, no temporary log file stays.
  ASSERT_EQ(DB_log_combine(o(), "VEK.L1", "VEK.L2", "vek.l1", 4, &count), 0) << o()->xerr.message;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ids(o(), "VEK.L1"), (std::vector<int32_t>{1, 4}));
  ASSERT_EQ(DB_log_get_by_owner(o(), nullptr, &list, &count), 0);
  // Generated names begin with XX after the owner, as DB_log_make_name shows, so this finds any
  // temporary file left behind.
  for (int32_t i = 0; i < count; ++i) EXPECT_EQ(std::string(list[i].name).find(".XX"), std::string::npos);
  std::free(list);

  // Copy: duplicates collapse, an existing target is replaced.
  make(o(), "VEK.TWICE", {7, 7});
  make(o(), "VEK.TARGET", {100});
  ASSERT_EQ(DB_log_copy(o(), "VEK.TWICE", "VEK.TARGET"), 0) << o()->xerr.message;
  EXPECT_EQ(ids(o(), "VEK.TARGET"), (std::vector<int32_t>{7}));
  TQ_LOGINFO target{};
  // Reads the record as it stands after the copy, because rows_of needs the data id now in use.
  // The count of 1 shows that the duplicate 7 and the old 100 are both gone from it.
  ASSERT_EQ(DB_log_get_by_name(o(), "VEK.TARGET", &target), 0);
  ASSERT_EQ(db_oci_commit(o()), 0);
  EXPECT_EQ(rows_of(target), "1");

}

TEST_F(LogFiles, SortKeepsOneRowOfEachId) {
  make(o(), "VEK.SORTME", {5, 5, 6});
  int32_t count = 0;
  // Three rows 5, 5, 6 become two. The stored rows are counted below because a distinct read would
  // return two ids even if nothing had been removed.
  ASSERT_EQ(DB_log_sort(o(), "VEK.SORTME", &count), 0) << o()->xerr.message;
  EXPECT_EQ(count, 2);
  TQ_LOGINFO sorted{};
  ASSERT_EQ(DB_log_get_by_name(o(), "VEK.SORTME", &sorted), 0);
  ASSERT_EQ(db_oci_commit(o()), 0);
  EXPECT_EQ(rows_of(sorted), "2");
  EXPECT_EQ(DB_log_sort(o(), "VEK.NONE", &count), TQ_LOG_NOEXIST);
  EXPECT_EQ(DB_log_sort(o(), nullptr, &count), TQ_NULL_ARGUMENT);
}

}  // namespace

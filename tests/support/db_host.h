// The database test host: a host configuration with every required callback, sessions of the
// instance owner and of a second role on the test program's own cloned database, statements
// run through the call interface, and the fixtures that open such a session per test.
//
//   class MyTest : public vek::test::SessionTest {};           // owner session in s()
//   class MyTest : public vek::test::HomeSessionTest {};       // and a throwaway VEKHOME
//   TEST_F(MyTest, X) { ASSERT_EQ(exec(s(), "CREATE TABLE t (a INTEGER)", DB_EXEC_DDL), 0); }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_session.h"
#include "vek/db_stream.h"
#include "vek/tq_reginfo.h"

namespace vek::test {

// What the host callbacks hand out and what they were asked; a test sets or reads these.
struct HostCalls {
  // The process record: process id and server id.
  static inline int32_t process_id = 4242;
  static inline int32_t server_id = 7;
  // The record every registration lookup answers with, and how many lookups there were.
  static inline TQ_REGINFO registration{};
  static inline int registrations = 0;
  // How many rollback notices the host received.
  static inline int rollbacks = 0;
};

// A host configuration with every required callback, answering from HostCalls.
inline DB_HOST_CONFIG host_config(int32_t autocommit_interval = 0, int32_t layer_cache_slots = 0) {
  DB_HOST_CONFIG config{};
  config.autocommit_interval = autocommit_interval;
  config.layer_cache_slots = layer_cache_slots;
  config.process_info_callback = [](void*, void* record) {
    static_cast<int32_t*>(record)[0] = HostCalls::process_id;
    static_cast<int32_t*>(record)[1] = HostCalls::server_id;
    return 0;
  };
  config.process_lookup_callback = [](void*, int32_t, void*) { return 0; };
  config.registration_callback = [](void*, const char*, void* out) {
    ++HostCalls::registrations;
    *static_cast<TQ_REGINFO*>(out) = HostCalls::registration;
    return 0;
  };
  config.registration_by_id_callback = [](void*, int32_t, void*) { return 0; };
  config.rollback_callback = [](void*) { ++HostCalls::rollbacks; };
  return config;
}

struct SessionCloser {
  void operator()(DB_SESSION* s) const { DB_instance_close(s); }
};
using SessionPtr = std::unique_ptr<DB_SESSION, SessionCloser>;

// Streams made by DB_stream_init, freed and released at the end of the scope.
struct StreamCloser {
  void operator()(DB_STREAM* s) const {
    DB_stream_free(s);
    std::free(s);
  }
};
using StreamPtr = std::unique_ptr<DB_STREAM, StreamCloser>;

// The instance owner's session on the test program's database (null, with a failed
// expectation, when the logon fails).
inline SessionPtr open_owner_session(const DB_HOST_CONFIG& config = host_config()) {
  DB_SESSION* s = nullptr;
  const int rc = DB_instance_open_as_dba(Database::get().owner_password().c_str(), &config, &s);
  EXPECT_EQ(rc, 0) << DB_instance_get_xerr(s).message;
  return SessionPtr(rc == 0 ? s : (DB_instance_close(s), nullptr));
}

// The instance in the test program's database, made through s, the owner's session: the
// stored packages (loaded when missing) and the system tables. True when both are there; what
// the loaders print is kept out of the output and shown with a failure.
inline bool make_instance(DB_SESSION* s) {
  testing::internal::CaptureStderr();
  const int packages =
      DB_instance_stored_procedures_exists(s) == 0 ? 0 : DB_instance_stored_procedures_create(s);
  const std::string packages_error = DB_instance_get_xerr(s).message;
  DBTUNE_SYSTAB_CONFIG storage{};
  const int tables = DB_instance_system_tables_create(s, &storage);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(packages, 0) << packages_error << "\n" << printed;
  EXPECT_EQ(tables, 0) << DB_instance_get_xerr(s).message << "\n" << printed;
  return packages == 0 && tables == 0;
}

// A role other than the owner: its name (with this process's suffix) and password.
struct Role {
  std::string name;
  std::string password;
};

// The second role of the test program, made on first use with a schema of its own.
inline const Role& second_role() {
  static const Role role{Database::get().create_role("second", "second-pw"), "second-pw"};
  return role;
}

// A session of user (the second role when not given; null, with a failed expectation, when
// the logon fails).
inline SessionPtr open_user_session(const Role& user = second_role(),
                                    const DB_HOST_CONFIG& config = host_config()) {
  DB_SESSION* s = nullptr;
  const int rc = DB_instance_open("", user.name.c_str(), user.password.c_str(), &config, &s);
  EXPECT_EQ(rc, 0) << DB_instance_get_xerr(s).message;
  return SessionPtr(rc == 0 ? s : (DB_instance_close(s), nullptr));
}

// A stream of session on owner's table "T" with room for 100 rows.
inline StreamPtr make_stream(DB_SESSION* session, const char* owner = "VEK") {
  DB_STREAM* s = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 100;
  EXPECT_EQ(DB_stream_init(&s, session, owner, "T", options), 0);
  return StreamPtr(s);
}

// Runs one statement through the statement layer: 0 or the statement layer's result.
inline int exec(DB_SESSION* s, const std::string& sql, int mode = DB_EXEC_NORMAL, int print = 0) {
  return db_sda_execute_immediate(s, sql.c_str(), print, mode);
}

// Drops table name if it exists and creates it with the column list; the CREATE's result.
inline int make_table(DB_SESSION* s, const std::string& name, const std::string& columns) {
  exec(s, "DROP TABLE " + name, DB_EXEC_DDL);
  return exec(s, "CREATE TABLE " + name + " (" + columns + ")", DB_EXEC_DDL, 1);
}

// A statement context of the session, freed at the end of the scope.
using vek::db::SdaGuard;

// The first column of the first row of sql run as the superuser ("<null>", "<none>").
inline std::string one(const std::string& sql) {
  auto r = Database::get().super(sql);
  EXPECT_TRUE(r.ok) << sql << ": " << r.message;
  if (!r.ok || r.rows.empty() || r.rows[0].empty()) return "<none>";
  return r.rows[0][0].value_or("<null>");
}

// The number of rows of the owner's table, read by the superuser outside the session.
inline std::string count_rows(const std::string& table) {
  auto r = Database::get().super("SELECT count(*) FROM vek." + table);
  EXPECT_TRUE(r.ok) << r.message;
  return r.ok ? r.rows.at(0).at(0).value_or("") : "";
}

// One owner session per test, in s().
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = open_owner_session();
    ASSERT_TRUE(session_);
  }
  void TearDown() override { session_.reset(); }

  DB_SESSION* s() const { return session_.get(); }

  SessionPtr session_;
};

// An owner session per test, opened inside a throwaway installation tree (VEKHOME).
class HomeSessionTest : public SessionTest {
 protected:
  TempHome home_;
};

}  // namespace vek::test

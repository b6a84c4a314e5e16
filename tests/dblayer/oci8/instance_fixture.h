// What the instance-schema tests share: a host configuration with every required callback,
// the administrator session of the test program's own database, and single-value queries
// run as the superuser.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/test_support.h"
#include "vek/db_session.h"

namespace vek::test::instance {

// The process record the host hands out: process id and server id.
inline int32_t g_process_id = 4242;
inline int32_t g_server_id = 7;

inline int process_info(void*, void* record) {
  static_cast<int32_t*>(record)[0] = g_process_id;
  static_cast<int32_t*>(record)[1] = g_server_id;
  return 0;
}
inline int process_lookup(void*, int32_t, void*) { return 0; }
inline int registration(void*, const char*, void*) { return 0; }
inline int registration_by_id(void*, int32_t, void*) { return 0; }
inline void rollback_notice(void*) {}

inline DB_HOST_CONFIG host_config(int32_t autocommit = 0, int32_t layer_cache_slots = 0) {
  DB_HOST_CONFIG config{};
  config.autocommit_interval = autocommit;
  config.layer_cache_slots = layer_cache_slots;
  config.process_info_callback = process_info;
  config.process_lookup_callback = process_lookup;
  config.registration_callback = registration;
  config.registration_by_id_callback = registration_by_id;
  config.rollback_callback = rollback_notice;
  return config;
}

struct SessionCloser {
  void operator()(DB_SESSION* s) const { DB_instance_close(s); }
};
using Session = std::unique_ptr<DB_SESSION, SessionCloser>;

inline Session open_admin(const DB_HOST_CONFIG& config = host_config()) {
  DB_SESSION* s = nullptr;
  const int rc = DB_instance_open_as_dba(Database::get().owner_password().c_str(), &config, &s);
  EXPECT_EQ(rc, 0) << DB_instance_get_xerr(s).message;
  return Session(s);
}

// The first column of the first row of sql run as the superuser ("<null>", "<none>").
inline std::string one(const std::string& sql) {
  auto r = Database::get().super(sql);
  EXPECT_TRUE(r.ok) << sql << ": " << r.message;
  if (!r.ok || r.rows.empty() || r.rows[0].empty()) return "<none>";
  return r.rows[0][0].value_or("<null>");
}

}  // namespace vek::test::instance

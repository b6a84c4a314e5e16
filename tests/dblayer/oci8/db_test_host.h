// A host configuration with every required callback and sessions that close themselves, for
// the tests of the database layer that need a logged-on session.
#pragma once

#include <memory>

#include "dblayer/oci8/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_session.h"
#include "vek/db_stream.h"

namespace vek::test {

struct HostCalls {
  static inline int registrations = 0;
  static inline TQ_REGINFO registration{};
};

inline DB_HOST_CONFIG test_host_config() {
  DB_HOST_CONFIG config{};
  config.process_info_callback = [](void*, void*) { return 0; };
  config.process_lookup_callback = [](void*, int32_t, void*) { return 0; };
  config.registration_callback = [](void*, const char*, void* out) {
    ++HostCalls::registrations;
    *static_cast<TQ_REGINFO*>(out) = HostCalls::registration;
    return 0;
  };
  config.registration_by_id_callback = [](void*, int32_t, void*) { return 0; };
  config.rollback_callback = [](void*) {};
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

// The instance owner's session on the test program's database.
inline SessionPtr open_owner_session(const DB_HOST_CONFIG& config = test_host_config()) {
  DB_SESSION* s = nullptr;
  const int rc = DB_instance_open_as_dba(Database::get().owner_password().c_str(), &config, &s);
  EXPECT_EQ(rc, 0) << DB_instance_get_xerr(s).message;
  return SessionPtr(rc == 0 ? s : (DB_instance_close(s), nullptr));
}

inline StreamPtr make_stream(DB_SESSION* session, const char* owner = "VEK") {
  DB_STREAM* s = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 100;
  EXPECT_EQ(DB_stream_init(&s, session, owner, "T", options), 0);
  return StreamPtr(s);
}

}  // namespace vek::test

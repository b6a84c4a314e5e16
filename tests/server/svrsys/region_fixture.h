// What the shared-region tests share: regions made through the test host's session, child
// processes with their own opens of a region, and raw reads of the region's words.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/db_host.h"
#include "vek/shared_region.h"
#include "vek/vek_codes.h"

namespace vek::test::region {

struct Caps {
  int32_t a, b, c, d, e, f, r, g;
};
constexpr Caps kSmall{2, 3, 4, 5, 6, 7, 8, 9};

inline std::string service(const char* base) {
  static int n = 0;
  return std::string(base) + "_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

// The admin session every create asks for its table test.
inline DB_SESSION* session() {
  static SessionPtr s = open_owner_session();
  return s.get();
}

inline int create(const std::string& svc, SM_HANDLE** h, const Caps& k = kSmall) {
  return SM_master_create(session(), svc.c_str(), nullptr, k.a, k.b, k.c, k.d, k.e, k.f, k.r,
                          k.g, nullptr, h);
}

struct Master {
  explicit Master(const Caps& k = kSmall) : svc(service("reg")) {
    EXPECT_EQ(create(svc, &h, k), 0);
  }
  ~Master() { SM_master_destroy(h); }
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;
  std::string svc;
  SM_HANDLE* h = nullptr;
};

// Runs body in a child process with its own open of the region; the child's exit status is
// body's result (0 for success).
inline pid_t spawn(const std::string& svc, std::function<int(SM_HANDLE*)> body) {
  const pid_t pid = fork();
  if (pid == 0) {
    SM_HANDLE* h = nullptr;
    if (SM_server_open(nullptr, svc.c_str(), nullptr, 0, nullptr, &h) != 0) _exit(90);
    const int rc = body(h);
    _exit(rc);
  }
  return pid;
}

inline int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the child stopped itself at its pause point, then kills it.
inline void kill_when_paused(pid_t pid) {
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

inline const int32_t* words(SM_HANDLE* h) {
  return reinterpret_cast<const int32_t*>(h->region_base);
}

template <typename T>
T at(SM_HANDLE* h, uint32_t offset) {
  T v;
  std::memcpy(&v, h->region_base + offset, sizeof v);
  return v;
}

}  // namespace vek::test::region

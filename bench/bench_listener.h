// One prepared instance and its listener for a whole benchmark run: a home copied from the
// installation tree, the system tables made by vekinit, a listener on a free port.
// VEK_HOME_DIR (a compile definition) names the tree when VEKHOME_TEMPLATE is not set.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/outside/hosts/wire_client.h"

namespace vek::bench {

struct ListenerInstance {
  ListenerInstance() {
    if (std::getenv("VEKHOME_TEMPLATE") == nullptr) setenv("VEKHOME_TEMPLATE", VEK_HOME_DIR, 1);
    vek::test::Database::get();
    home = std::make_unique<vek::test::TempHome>();
    const std::string init = (home->path() / "bin" / "vekinit").string() + " >/dev/null 2>&1";
    if (std::system(init.c_str()) != 0) std::fprintf(stderr, "vekinit failed\n");
    listener = std::make_unique<vek::test::wire::Listener>(home->path());
    if (!listener->answers()) std::fprintf(stderr, "the listener does not answer\n");
    password = vek::test::Database::get().owner_password();
  }
  ~ListenerInstance() {
    if (listener != nullptr) listener->stop();
  }
  ListenerInstance(const ListenerInstance&) = delete;
  ListenerInstance& operator=(const ListenerInstance&) = delete;

  std::unique_ptr<vek::test::TempHome> home;
  std::unique_ptr<vek::test::wire::Listener> listener;
  std::string password;
};

inline ListenerInstance& listener_instance() {
  static ListenerInstance i;
  return i;
}

}  // namespace vek::bench

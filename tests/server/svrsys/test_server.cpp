// A stand-in for the per-connection server, for the child-process tests. Its first argument
// says what it does; the last three are the stop semaphore and the two pipes.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek/lo_pipes.h"
#include "vek/subprograms.h"

namespace {
// Plays one scripted role per run for a parent process to watch from outside, through its exit
// code or strings sent over the pipes. main picks the role from the first argument; roles that
// talk open the pipes before they write, and those that stay alive end in a wait that never
// returns. The pipe handles are global because the stop callback takes no arguments and still has
// to reach the listener.
void* to_listener = nullptr;
void* from_listener = nullptr;

void on_stop() {
  if (to_listener != nullptr) LO_write_string(to_listener, "callback");
}

// The open descriptors, as "0 1 2 5".
std::string open_fds() {
  std::string out;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return "?";
  while (dirent* e = ::readdir(d)) {
    // Leaves out "." and "..", and the descriptor opendir itself holds, which would otherwise be
    // listed.
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d)) continue;
    out += (out.empty() ? "" : " ") + std::string(e->d_name);
  }
  ::closedir(d);
  return out;
}

void idle() {
  for (;;) ::pause();
}
}  // namespace

int main(int argc, char** argv) {
  // Exit codes tell failures apart: 64 too few arguments, 65 pipes not opened, 66 unknown mode.
  if (argc < 5) return 64;
  const std::string what = argv[1];
  const char* semaphore = argv[argc - 3];
  const char* to_server = argv[argc - 2];
  const char* to_client = argv[argc - 1];
  if (what == "exit3") return 3;
  if (what == "fds") {
    // Taken before the pipes are opened, so their descriptors are not in the list.
    const std::string fds = open_fds();
    if (LO_open_client(to_server, to_client, &to_listener, &from_listener) != 0) return 65;
    LO_write_string(to_listener, fds.c_str());
    idle();
  }
  if (what == "whoami") {
    if (LO_open_client(to_server, to_client, &to_listener, &from_listener) != 0) return 65;
    SubPrograms_OnStop(nullptr, semaphore);
    const std::string ids = std::to_string(::getuid()) + " " + std::to_string(::getgid());
    LO_write_string(to_listener, ids.c_str());
    idle();
  }
  if (what == "crit") {
    if (LO_open_client(to_server, to_client, &to_listener, &from_listener) != 0) return 65;
    // Registered after the pipes are open, so the callback finds a handle to write to.
    SubPrograms_OnStop(on_stop, semaphore);
    SubPrograms_StopHandling(0);
    SubPrograms_StopHandling(0);  // nested: both must be left
    LO_write_string(to_listener, "entered");
    std::int32_t go = 0;
    // Holds the process between the entering and leaving calls until the parent writes a number;
    // its value is not used.
    LO_read_long(from_listener, &go);
    LO_write_string(to_listener, "leaving");
    SubPrograms_StopHandling(1);
    SubPrograms_StopHandling(1);
    idle();
  }
  if (what == "idle") {
    SubPrograms_OnStop(nullptr, semaphore);
    idle();
  }
  return 66;
}

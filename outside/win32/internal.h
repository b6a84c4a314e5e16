// What the stand-in's files share: settings, last error, small file helpers.
#pragma once

#include <cerrno>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/win32/win32.h"

namespace win32 {

// The registry root (VEK_REGISTRY_ROOT, default /var/lib/vek/registry).
std::filesystem::path registry_root();
// The machine key file (VEK_MACHINE_KEY, default /var/lib/vek/machine.key).
std::filesystem::path machine_key_path();

// Sets the thread's last error and returns it as a LONG.
LONG fail(int error);

// ASCII lower case, the comparison form of key and value names.
std::string fold(std::string_view name);

// Reads a whole file; false with errno set when it cannot.
bool read_file(const std::filesystem::path& path, std::string& out);
// Replaces path with data atomically (temporary file in the same directory, then rename),
// created with mode.
bool write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode);
// Makes the directory and its parents with mode 0700 (existing ones are kept).
bool make_dirs(const std::filesystem::path& dir);

// This host's name, for the machine arguments.
bool is_local_machine(const char* machine);

// Start time of a live process (clock ticks since boot); nullopt for a process that is gone
// or a zombie. With tid, the start time of that thread of the process.
std::optional<unsigned long long> process_start_time(pid_t pid, pid_t tid = 0);
// This process's id and the calling thread's, asked of the kernel once (again after a fork):
// the kernel objects look at them on every wait and release.
pid_t own_pid();
pid_t own_tid();
// This process's start time and the calling thread's (cached).
unsigned long long self_start_time();
unsigned long long thread_start_time();
// Whether the process (pid, start time) still runs.
bool process_alive(pid_t pid, unsigned long long start);

// Checks an operating-system account's password against the system's password database.
// Refused (EACCES) whenever it cannot be checked; ENOENT for an unknown account.
int check_account(const std::string& account, const char* password, uid_t& uid, gid_t& gid);

// The namespace of named objects and pipes: the instance group named by VEK_INSTANCE_GROUP,
// or none (one namespace per user). An unknown group sets ok false.
struct Namespace {
  bool ok = true;
  bool group = false;
  gid_t gid = 0;
  unsigned mode() const { return group ? 0660u : 0600u; }
};
Namespace current_namespace();
// Whether the calling process may use a file or object of this owner, group and mode: its
// own with the namespace's mode, or, in a group namespace, one of the group.
bool may_use(const Namespace& ns, uid_t uid, gid_t gid, unsigned mode);
// Test-only pause points: a process whose VEK_WIN32_TEST_PAUSE names the point stops itself
// (SIGSTOP) there, so a test can kill it inside a call.
void test_pause(const char* point);

// Handles. Every HANDLE the stand-in gives out is a Handle registered here; a handle that
// is not registered (closed, or never given) is refused with ERROR_INVALID_HANDLE.
enum class Kind { object, process, thread, pipe_server, pipe_client, fd, token };

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  virtual ~Handle() = default;
  // A descriptor handle's descriptor (for inheritance and polling); -1 for the others.
  virtual int fd() const { return -1; }
  // A copy for DuplicateHandle; null when the kind cannot be duplicated.
  virtual std::unique_ptr<Handle> duplicate() const { return nullptr; }
  const Kind kind;
};

HANDLE register_handle(std::unique_ptr<Handle> handle);
// The registered handle, or null (last error ERROR_INVALID_HANDLE); the registry's lock is
// not held afterwards: a handle is used by one thread at a time while it lives.
Handle* find_handle(HANDLE handle);
// Unregisters and returns the handle (null when unknown).
std::unique_ptr<Handle> take_handle(HANDLE handle);

// A process, shared by the handles of one process (and its duplicates).
struct ProcessState {
  int pidfd = -1;
  pid_t pid = 0;
  bool child = false;  // ours to reap
  std::mutex lock;
  bool ended = false;
  DWORD exit_code = STILL_ACTIVE;
  bool terminated = false;  // by TerminateProcess: its code stands for the kill
  DWORD terminate_code = 0;
  ~ProcessState();
  // Reads the end of the process without blocking; true once it ended.
  bool poll_end();
};

struct ProcessHandle final : Handle {
  explicit ProcessHandle(std::shared_ptr<ProcessState> s)
      : Handle(Kind::process), state(std::move(s)) {}
  int fd() const override { return state->pidfd; }
  std::unique_ptr<Handle> duplicate() const override {
    return std::make_unique<ProcessHandle>(state);
  }
  std::shared_ptr<ProcessState> state;
};

// A thread of this process (not waitable here).
struct ThreadHandle final : Handle {
  explicit ThreadHandle(pid_t t) : Handle(Kind::thread), tid(t) {}
  std::unique_ptr<Handle> duplicate() const override {
    return std::make_unique<ThreadHandle>(tid);
  }
  pid_t tid;
};

// Wakes the waits of this process that also watch descriptors, after a change of the
// object table made here.
void kick_local_waiters();

}  // namespace win32

// The service control manager: configuration and state files under the registry root's
// "Services" folder, started programs in sessions of their own, start arguments over a
// private pipe, stop through SIGTERM to the service's control handler.
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "outside/win32/internal.h"

// Installs, starts, stops and reports on services, with a config and a state file in a folder per
// service. In the controlling program, a manager handle leads to CreateServiceA or OpenServiceA,
// and StartServiceA forks twice, records the pid and sends the arguments through a pipe. Inside
// the service, StartServiceCtrlDispatcherA reads that pipe, starts a thread that waits for SIGTERM
// and calls the service's main function, which registers a handler and reports through
// SetServiceStatus. The sides meet in the state file, and current_state() checks its record
// against the running process.
struct win32_sc_handle {
  bool manager = false;
  std::string name;
  std::filesystem::path dir;
  DWORD access = 0;
};

struct win32_status_handle {
  std::string name;
};

namespace win32 {
namespace {

// The descriptor on which a started service finds its arguments, and the variable that
// tells it which service it is.
constexpr int kArgsFd = 3;
constexpr const char* kServiceEnv = "VEK_SERVICE_NAME";
constexpr const char* kArgsEnv = "VEK_SERVICE_ARGS_FD";
constexpr const char* kDirEnv = "VEK_SERVICE_DIR";

std::filesystem::path services_dir() { return registry_root() / "Services"; }

struct Config {
  std::string name;
  std::string display;
  std::string binary;
  std::string account;  // empty: the caller's own user
  std::string dependencies;
  DWORD start_type = SERVICE_DEMAND_START;
};

// The start time goes with the pid, so that a later process with the same number is not taken for
// the service. A default State means stopped, with no process.
struct State {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  DWORD state = SERVICE_STOPPED;
};

// The config file holds one value per line, so a line break inside a value would be read back as a
// line of its own. Null counts as having none.
bool has_newline(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") != nullptr; }

bool save_config(const std::filesystem::path& dir, const Config& c) {
  std::ostringstream out;
  out << "name=" << c.name << "\ndisplay=" << c.display << "\nbinary=" << c.binary
      << "\naccount=" << c.account << "\ndependencies=" << c.dependencies
      << "\nstart_type=" << c.start_type << "\n";
  return write_file_atomic(dir / "config", out.str(), 0600);
}

bool load_config(const std::filesystem::path& dir, Config& c) {
  std::string text;
  if (!read_file(dir / "config", text)) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first equals sign, so a value may contain more of them: binary=/bin/x
    // --a=b gives /bin/x --a=b. Unknown keys are skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "name") c.name = v;
    if (k == "display") c.display = v;
    if (k == "binary") c.binary = v;
    if (k == "account") c.account = v;
    if (k == "dependencies") c.dependencies = v;
    if (k == "start_type") c.start_type = static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 10));
  }
  return true;
}

bool save_state(const std::filesystem::path& dir, const State& s) {
  std::ostringstream out;
  out << s.pid << ' ' << s.start_time << ' ' << s.state << '\n';
  return write_file_atomic(dir / "state", out.str(), 0644);
}

// The service's state; a recorded process that no longer runs (or whose pid was reused)
// makes it stopped.
State current_state(const std::filesystem::path& dir) {
  State s;
  std::string text;
  if (!read_file(dir / "state", text)) return s;
  std::istringstream in(text);
  in >> s.pid >> s.start_time >> s.state;
  // Past this point the pid is positive. ControlService depends on that, since kill with 0 or a
  // negative number can signal more than one process.
  if (s.pid <= 0) return State{};
  const auto started = process_start_time(s.pid);
  if (!started || *started != s.start_time) return State{};
  // A service that reported stopped but still runs is on its way out: until its dispatcher
  // has written the final state it is neither startable nor deletable.
  if (s.state == SERVICE_STOPPED) s.state = SERVICE_STOP_PENDING;
  return s;
}

// Splits a binary path into words; double quotes keep blanks inside a word.
std::vector<std::string> split_command(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // Lets an empty pair of quotes count as a word: "/opt/my app/svc" "" -x gives three words. A
      // tab does not separate words here.
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !cur.empty()) words.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
    }
  }
  if (any || !cur.empty()) words.push_back(cur);
  return words;
}

std::string strip_local_prefix(std::string account) {
  if (account.rfind(".\\", 0) == 0) account.erase(0, 2);
  return account;
}

// True when no user switch is needed: no account, the local system name in either form, or an
// account with the caller's own uid. CreateServiceA then leaves the stored account empty, and
// StartServiceA keeps the current user.
bool is_own_account(const std::string& account) {
  if (account.empty()) return true;
  const std::string f = fold(account);
  if (f == "localsystem" || f == "nt authority\\localsystem") return true;
  passwd* pw = ::getpwnam(account.c_str());
  return pw != nullptr && pw->pw_uid == ::geteuid();
}

// A pipe may take only part of the bytes in one write, so the loop goes on from where it stopped.
bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // End of file before size bytes have arrived counts as failure, so half a number is not used.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// ---- the service program's side ----
LPHANDLER_FUNCTION g_handler = nullptr;
std::string g_service_name;

// Runs on a thread of its own, so the registered handler is called while the service's main
// function may still be working, and has to allow for that. sigwait needs SIGTERM blocked, which
// the dispatcher does before it starts this thread.
void* stop_watcher(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0 && sig == SIGTERM) {
      if (g_handler != nullptr) {
        g_handler(SERVICE_CONTROL_STOP);
      } else {
        // With no handler registered the process ends at once; current_state then finds it gone
        // and reports stopped.
        std::_Exit(0);
      }
    }
  }
  return nullptr;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR, DWORD access) {
  if (!is_local_machine(machine)) {
    fail(EHOSTUNREACH);
    return nullptr;
  }
  const auto dir = services_dir();
  // Only callers that ask to create or write make the folder. Others get a handle even if it is
  // missing, and OpenServiceA then fails with ENOENT.
  if ((access & (SC_MANAGER_CREATE_SERVICE | GENERIC_WRITE)) != 0 && !make_dirs(dir)) {
    fail(errno);
    return nullptr;
  }
  return new win32_sc_handle{true, "", dir, access};
}

extern "C" SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR service_name, LPCSTR display_name,
                                    DWORD access, DWORD, DWORD start_type, DWORD,
                                    LPCSTR binary_path, LPCSTR, LPDWORD, LPCSTR dependencies,
                                    LPCSTR account, LPCSTR password) {
  if (manager == nullptr || !manager->manager) {
    fail(EBADF);
    return nullptr;
  }
  if (service_name == nullptr || *service_name == '\0' || binary_path == nullptr ||
      *binary_path == '\0' || std::strchr(service_name, '/') != nullptr ||
      has_newline(service_name) || has_newline(display_name) || has_newline(binary_path) ||
      has_newline(account)) {
    fail(EINVAL);
    return nullptr;
  }
  Config c;
  c.name = service_name;
  c.display = display_name != nullptr ? display_name : service_name;
  c.binary = binary_path;
  c.dependencies = dependencies != nullptr ? dependencies : "";
  c.start_type = start_type;
  const std::string who = strip_local_prefix(account != nullptr ? account : "");
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (!is_own_account(who)) {
    if (const int err = check_account(who, password, uid, gid); err != 0) {
      fail(err);
      return nullptr;
    }
    c.account = who;
  }
  const auto dir = manager->dir / fold(service_name);
  // mkdir is also the test for an existing service, in one step: two callers creating the same
  // name cannot both succeed.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    fail(errno == EEXIST ? EEXIST : errno);
    return nullptr;
  }
  if (!save_config(dir, c) || !save_state(dir, State{})) {
    // errno is saved before the clean-up can change it. The folder has to go, since a leftover one
    // would make the next attempt fail with EEXIST.
    const int err = errno;
    std::filesystem::remove_all(dir);
    fail(err);
    return nullptr;
  }
  if (!c.account.empty()) {
    // The service reports its own state, so its account writes the state file.
    if (::chown(dir.c_str(), uid, gid) != 0 || ::chown((dir / "state").c_str(), uid, gid) != 0) {
      const int err = errno;
      std::filesystem::remove_all(dir);
      fail(err);
      return nullptr;
    }
  }
  return new win32_sc_handle{false, service_name, dir, access};
}

extern "C" SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR service_name, DWORD access) {
  if (manager == nullptr || !manager->manager || service_name == nullptr) {
    fail(EBADF);
    return nullptr;
  }
  const auto dir = manager->dir / fold(service_name);
  Config c;
  if (!load_config(dir, c)) {
    fail(ENOENT);
    return nullptr;
  }
  return new win32_sc_handle{false, c.name, dir, access};
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (handle == nullptr) {
    fail(EBADF);
    return 0;
  }
  delete handle;
  return 1;
}

extern "C" BOOL DeleteService(SC_HANDLE service) {
  if (service == nullptr || service->manager) {
    fail(EBADF);
    return 0;
  }
  // current_state decides, not the raw file, so a service whose process died without a last report
  // can still be deleted.
  if (current_state(service->dir).state != SERVICE_STOPPED) {
    fail(EBUSY);
    return 0;
  }
  std::error_code ec;
  std::filesystem::remove_all(service->dir, ec);
  if (ec == std::errc::directory_not_empty) {
    // A state file was being replaced as we removed the folder; its rename has landed now.
    ec.clear();
    std::filesystem::remove_all(service->dir, ec);
  }
  if (ec) {
    fail(ec.value());
    return 0;
  }
  return 1;
}

extern "C" BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (service == nullptr || service->manager || status == nullptr) {
    fail(EBADF);
    return 0;
  }
  Config c;
  // Loading the config is only a test that the service exists. A missing state file reads as
  // stopped, so without this test a deleted service would look like a stopped one.
  if (!load_config(service->dir, c)) {
    fail(ENOENT);
    return 0;
  }
  const State s = current_state(service->dir);
  *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, s.state,
                           s.state == SERVICE_RUNNING ? static_cast<DWORD>(SERVICE_ACCEPT_STOP) : 0u,
                           0, 0, 0, 0};
  return 1;
}

extern "C" BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
  if (service == nullptr || service->manager || (argc != 0 && argv == nullptr)) {
    fail(EBADF);
    return 0;
  }
  Config c;
  if (!load_config(service->dir, c)) {
    fail(ENOENT);
    return 0;
  }
  if (current_state(service->dir).state != SERVICE_STOPPED) {
    fail(EALREADY);
    return 0;
  }
  // execve gets the first word as it stands, with no search along PATH, so it has to be a path.
  std::vector<std::string> words = split_command(c.binary);
  if (words.empty()) {
    fail(EINVAL);
    return 0;
  }
  uid_t uid = 0;
  gid_t gid = 0;
  const bool switch_user = !c.account.empty();
  if (switch_user) {
    passwd* pw = ::getpwnam(c.account.c_str());
    if (pw == nullptr) {
      fail(ENOENT);
      return 0;
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  // Everything the child needs is made before fork.
  std::vector<char*> child_argv;
  for (auto& w : words) child_argv.push_back(w.data());
  child_argv.push_back(nullptr);
  std::string env_name = std::string(kServiceEnv) + "=" + c.name;
  std::string env_fd = std::string(kArgsEnv) + "=" + std::to_string(kArgsFd);
  std::string env_dir = std::string(kDirEnv) + "=" + service->dir.string();
  std::vector<char*> child_env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The starter may itself be a service, so its own three variables are taken out; otherwise
    // getenv in the new service would find those older entries first.
    if (std::strncmp(*e, kServiceEnv, std::strlen(kServiceEnv)) == 0 ||
        std::strncmp(*e, kArgsEnv, std::strlen(kArgsEnv)) == 0 ||
        std::strncmp(*e, kDirEnv, std::strlen(kDirEnv)) == 0) {
      continue;
    }
    child_env.push_back(*e);
  }
  child_env.push_back(env_name.data());
  child_env.push_back(env_fd.data());
  child_env.push_back(env_dir.data());
  child_env.push_back(nullptr);
  const std::string account = c.account;

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  struct NullCloser {
    int fd;
    ~NullCloser() {
      if (fd >= 0) ::close(fd);
    }
  } null_closer{null_fd};
  int args_pipe[2];
  int pid_pipe[2];
  if (::pipe2(args_pipe, O_CLOEXEC) != 0) {
    fail(errno);
    return 0;
  }
  if (::pipe2(pid_pipe, O_CLOEXEC) != 0) {
    fail(errno);
    ::close(args_pipe[0]);
    ::close(args_pipe[1]);
    return 0;
  }
  // Two forks, so the service is nobody's zombie: the middle process exits at once and
  // reports the service's pid.
  const pid_t middle = ::fork();
  if (middle < 0) {
    fail(errno);
    for (int fd : {args_pipe[0], args_pipe[1], pid_pipe[0], pid_pipe[1]}) ::close(fd);
    return 0;
  }
  if (middle == 0) {
    ::setsid();
    const pid_t child = ::fork();
    // The pid is sent even when it is -1 after a failed second fork; the starter recognises that
    // case by child <= 0.
    if (child != 0) {
      (void)write_all(pid_pipe[1], &child, sizeof child);
      ::_exit(child < 0 ? 1 : 0);
    }
    // setuid comes last because it gives up the rights that the two calls before it need.
    if (switch_user &&
        (::initgroups(account.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(126);
    }
    // dup2 onto itself would keep the close-on-exec flag: clear it instead.
    if (args_pipe[0] == kArgsFd) {
      if (::fcntl(kArgsFd, F_SETFD, 0) != 0) ::_exit(126);
    } else if (::dup2(args_pipe[0], kArgsFd) < 0) {
      ::_exit(126);
    }
    // A service has no console: its standard streams are /dev/null, so it keeps no pipe of
    // its starter open.
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    for (int fd = kArgsFd + 1; fd < 1024; ++fd) ::close(fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(child_argv[0], child_argv.data(), child_env.data());
    ::_exit(127);
  }
  ::close(args_pipe[0]);
  ::close(pid_pipe[1]);
  pid_t child = -1;
  const bool got_pid = read_all(pid_pipe[0], &child, sizeof child);
  ::close(pid_pipe[0]);
  int middle_status = 0;
  while (::waitpid(middle, &middle_status, 0) < 0 && errno == EINTR) {
  }
  if (!got_pid || child <= 0) {
    ::close(args_pipe[1]);
    fail(ECHILD);
    return 0;
  }
  State s;
  s.pid = child;
  s.state = SERVICE_START_PENDING;
  if (auto t = process_start_time(child)) s.start_time = *t;
  // The state is saved before the arguments go out. The dispatcher waits for them before it calls
  // the service's main function, so what that function reports comes after this START_PENDING and
  // is not overwritten by it.
  const bool saved = save_state(service->dir, s);
  // The save may have put a new file owned by the caller in place, so it is handed to the
  // service's account again.
  if (switch_user) (void)::chown((service->dir / "state").c_str(), uid, gid);
  // The arguments: a count, then each argument's length and bytes.
  bool sent = saved;
  const uint32_t count = argc;
  // Numbers go in host byte order, since both ends run on one machine. The arguments ab and c take
  // 4 + (4 + 2) + (4 + 1) = 15 bytes. If the state was not saved nothing is sent, and the
  // dispatcher's read fails at the end of the pipe.
  sent = sent && write_all(args_pipe[1], &count, sizeof count);
  for (DWORD i = 0; sent && i < argc; ++i) {
    const char* a = argv[i] != nullptr ? argv[i] : "";
    const auto len = static_cast<uint32_t>(std::strlen(a));
    sent = write_all(args_pipe[1], &len, sizeof len) && write_all(args_pipe[1], a, len);
  }
  ::close(args_pipe[1]);
  if (!saved) {
    fail(errno);
    return 0;
  }
  // A service that ended before it read its arguments has simply stopped; the state says so.
  return 1;
}

// Only asks for the stop: the call returns once the signal is sent, and the caller has to watch
// QueryServiceStatus for the end.
extern "C" BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (service == nullptr || service->manager) {
    fail(EBADF);
    return 0;
  }
  if (control != SERVICE_CONTROL_STOP) {
    fail(EINVAL);
    return 0;
  }
  State s = current_state(service->dir);
  if (s.state == SERVICE_STOPPED) {
    fail(ESRCH);
    return 0;
  }
  if (::kill(s.pid, SIGTERM) != 0) {
    fail(errno);
    return 0;
  }
  // The pid and start time stay in the record, so once the process is gone current_state gives
  // stopped, even if this write lands after the service's last one.
  s.state = SERVICE_STOP_PENDING;
  (void)save_state(service->dir, s);
  if (status != nullptr) {
    *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, s.state, 0, 0, 0, 0, 0};
  }
  return 1;
}

// Blocks until the service's main function returns. Only the first table entry is used.
extern "C" BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  const char* fd_text = std::getenv(kArgsEnv);
  const char* name = std::getenv(kServiceEnv);
  if (table == nullptr || table->lpServiceProc == nullptr || fd_text == nullptr || name == nullptr) {
    fail(ENOTCONN);
    return 0;
  }
  const int fd = std::atoi(fd_text);
  uint32_t count = 0;
  std::vector<std::string> args;
  // The count, and each length below, is bounded before memory is set aside for it: fewer than
  // 4096 arguments, each shorter than 1048576 bytes.
  bool ok = read_all(fd, &count, sizeof count) && count < 4096;
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint32_t len = 0;
    ok = read_all(fd, &len, sizeof len) && len < (1u << 20);
    std::string a(ok ? len : 0, '\0');
    ok = ok && read_all(fd, a.data(), len);
    args.push_back(std::move(a));
  }
  ::close(fd);
  ::unsetenv(kArgsEnv);
  // By now the descriptor is closed and its variable removed, so programs started by the service
  // do not see it, and a second call fails with ENOTCONN.
  if (!ok) {
    fail(EIO);
    return 0;
  }
  g_service_name = name;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // Has to come before pthread_create: new threads inherit the mask, so SIGTERM stays pending for
  // sigwait instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, stop_watcher, nullptr) == 0) pthread_detach(watcher);
  std::vector<std::string> all{name};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  table->lpServiceProc(static_cast<DWORD>(all.size()), argv.data());
  for (auto& a : all) std::fill(a.begin(), a.end(), '\0');
  // The zero pid makes current_state report stopped at once, although this process is still
  // running its last steps.
  if (const char* dir = std::getenv(kDirEnv)) (void)save_state(dir, State{});
  return 1;
}

extern "C" SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR service_name,
                                                             LPHANDLER_FUNCTION handler) {
  if (service_name == nullptr || handler == nullptr || std::getenv(kDirEnv) == nullptr) {
    fail(ENOTCONN);
    return nullptr;
  }
  g_handler = handler;
  // There is one static handle per process, so the caller has nothing to free. A second
  // registration reuses it and replaces the handler.
  static win32_status_handle handle;
  handle.name = service_name;
  return &handle;
}

extern "C" BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  const char* dir = std::getenv(kDirEnv);
  if (handle == nullptr || status == nullptr || dir == nullptr) {
    fail(EBADF);
    return 0;
  }
  State s;
  // The record carries the live pid, so a service that reports stopped from here still reads as
  // stop pending until the dispatcher writes its final record.
  s.pid = ::getpid();
  s.state = status->dwCurrentState;
  if (auto t = process_start_time(s.pid)) s.start_time = *t;
  if (!save_state(dir, s)) {
    fail(errno);
    return 0;
  }
  return 1;
}

// Processes: creation through posix_spawn (or, under another account, a fork that switches
// user before exec), process handles as process descriptors, exit codes, termination, logon
// tokens; and the version and message-text calls.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>

#include "outside/win32/internal.h"

// Starts programs and follows them through pidfds. CreateProcessA and CreateProcessAsUserA both
// end in started(), which wraps the new pid in a shared ProcessState, enters it in the children()
// map and registers a process and a thread handle. OpenProcess looks in that map first, so several
// handles to one child share the exit status that waitid can collect only once. GetExitCodeProcess
// and TerminateProcess go through poll_end(), which notices the end without waiting and keeps the
// result. LogonUserA has to come before CreateProcessAsUserA, since its token carries the ids the
// child switches to.
extern char** environ;

namespace win32 {

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::mutex& children_lock() {
  static std::mutex m;
  return m;
}
// The started children of this process, so that every handle to one shares its end.
std::map<pid_t, std::weak_ptr<ProcessState>>& children() {
  // Allocated once and not freed, so a ProcessState destroyed during program exit still finds a
  // live map in its destructor.
  static auto* c = new std::map<pid_t, std::weak_ptr<ProcessState>>();
  return *c;
}

// Splits a command line into words at blanks; double quotes keep blanks inside a word.
std::vector<std::string> split_words(const char* line) {
  std::vector<std::string> words;
  std::string cur;
  // any remembers that a quote was seen, so an empty pair of quotes still counts: prog "a b" ""
  // gives prog, a b and an empty word.
  bool quoted = false, any = false;
  for (const char* p = line; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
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

struct TokenHandle final : Handle {
  TokenHandle() : Handle(Kind::token) {}
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string home;
};

// Fills the process information for a started child.
BOOL started(pid_t pid, LPPROCESS_INFORMATION info) {
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  state->child = true;
  // The child is ours and unreaped, so its pid cannot be reused before this.
  state->pidfd = pidfd_open(pid);
  // Without a pidfd the child could not be followed, so it is killed and reaped. errno is saved
  // first because kill and waitpid may change it.
  if (state->pidfd < 0) {
    const int saved = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fail(saved);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(children_lock());
    // Replaces a stale entry if the system has handed out this pid again. The reference is weak,
    // so the handles alone keep the state alive.
    children()[pid] = state;
  }
  info->hProcess = register_handle(std::make_unique<ProcessHandle>(state));
  info->hThread = register_handle(std::make_unique<ThreadHandle>(pid));
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

// Owns the words and the null-terminated pointer array that exec expects. The pointers aim into
// words, so words must not change after build, and the object must outlive the spawn or fork that
// uses it.
struct Argv {
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  bool build(LPCSTR application, LPSTR command_line) {
    if (command_line != nullptr) words = split_words(command_line);
    if (application != nullptr && *application != '\0') {
      // The application name becomes argv[0] only when the command line has no words. With /bin/ls
      // and "ls -l" the child sees ls and -l, while program() still picks /bin/ls.
      if (words.empty()) words.emplace_back(application);
    }
    if (words.empty()) return false;
    for (auto& w : words) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
    return true;
  }
  const char* program(LPCSTR application) const {
    return application != nullptr && *application != '\0' ? application : words[0].c_str();
  }
};

}  // namespace

// Runs when the last reference goes. An entry is erased only if it has expired, because the pid
// may by now belong to a newer child whose live state sits under the same key.
ProcessState::~ProcessState() {
  if (pidfd >= 0) ::close(pidfd);
  if (child) {
    std::lock_guard<std::mutex> guard(children_lock());
    auto it = children().find(pid);
    if (it != children().end() && it->second.expired()) children().erase(it);
  }
}

// Asks without blocking whether the process has ended, and fixes exit_code once. It locks the
// mutex itself, and a std::mutex cannot be locked twice by one thread, so callers must call it
// before they take the lock.
bool ProcessState::poll_end() {
  std::lock_guard<std::mutex> guard(lock);
  if (ended) return true;
  if (child) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                 WEXITED | WNOHANG) != 0) {
      return false;
    }
    // With WNOHANG waitid also succeeds while the child still runs; the si_pid left at zero tells
    // the two cases apart.
    if (info.si_pid == 0) return false;
    ended = true;
    // Three cases: exit(3) gives 3; SIGKILL after TerminateProcess with code 7 gives 7; death by
    // SIGSEGV, signal 11, gives 128 + 11 = 139.
    if (info.si_code == CLD_EXITED) {
      exit_code = static_cast<DWORD>(info.si_status);
    } else if (terminated && info.si_status == SIGKILL) {
      exit_code = terminate_code;
    } else {
      exit_code = 128u + static_cast<DWORD>(info.si_status);
    }
    return true;
  }
  pollfd p{pidfd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  // Another process's child: its status belongs to its parent.
  ended = true;
  exit_code = terminated ? terminate_code : 0;
  return true;
}

}  // namespace win32

using namespace win32;

extern "C" BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD, LPVOID environment,
                               LPCSTR directory, LPSTARTUPINFOA, LPPROCESS_INFORMATION info) {
  Argv argv;
  if (info == nullptr || !argv.build(application, command_line)) {
    fail(EINVAL);
    return FALSE;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inherit == 0) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (directory != nullptr) posix_spawn_file_actions_addchdir_np(&actions, directory);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char** envp = environment != nullptr ? static_cast<char**>(environment) : environ;
  pid_t pid = 0;
  const char* program = argv.program(application);
  const int rc = std::strchr(program, '/') != nullptr
                     ? ::posix_spawn(&pid, program, &actions, &attr, argv.ptrs.data(), envp)
                     : ::posix_spawnp(&pid, program, &actions, &attr, argv.ptrs.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns the error number itself, so errno is not consulted.
    fail(rc);
    return FALSE;
  }
  return started(pid, info);
}

extern "C" BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD logon_type,
                           DWORD, LPHANDLE token) {
  if (user == nullptr || token == nullptr || logon_type != LOGON32_LOGON_INTERACTIVE) {
    fail(EINVAL);
    return FALSE;
  }
  if (domain != nullptr && *domain != '\0' && std::strcmp(domain, ".") != 0 &&
      !is_local_machine(domain)) {
    fail(EACCES);
    return FALSE;
  }
  auto t = std::make_unique<TokenHandle>();
  const int err = check_account(user, password, t->uid, t->gid);
  if (err != 0) {
    fail(EACCES);
    return FALSE;
  }
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // getgrouplist returns -1 when the array is too small and puts the needed count in n. For 100
  // groups the first call fails with n at 100, and the second fits.
  while (::getgrouplist(user, t->gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
  }
  groups.resize(static_cast<size_t>(n));
  t->groups = std::move(groups);
  if (passwd* pw = ::getpwnam(user)) t->home = pw->pw_dir;
  *token = register_handle(std::move(t));
  return TRUE;
}

// Forks by hand instead of using posix_spawn, so that the child can take on the token's user
// before exec. The parent waits on the report pipe before it returns.
extern "C" BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR command_line,
                                     LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL inherit,
                                     DWORD, LPVOID environment, LPCSTR directory,
                                     LPSTARTUPINFOA, LPPROCESS_INFORMATION info) {
  Handle* h = find_handle(token);
  if (h == nullptr) return FALSE;
  if (h->kind != Kind::token) {
    fail(EBADF);
    return FALSE;
  }
  const auto* t = static_cast<TokenHandle*>(h);
  Argv argv;
  if (info == nullptr || !argv.build(application, command_line)) {
    fail(EINVAL);
    return FALSE;
  }
  if (::geteuid() != 0) {
    fail(EACCES);
    return FALSE;
  }
  // Everything the child needs is made before the fork: after it only system calls.
  const std::string program = argv.program(application);
  const bool search = program.find('/') == std::string::npos;
  char** envp = environment != nullptr ? static_cast<char**>(environment) : environ;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    fail(errno);
    return FALSE;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int saved = errno;
    ::close(report[0]);
    ::close(report[1]);
    fail(saved);
    return FALSE;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    // The order matters: setuid gives up the root rights that setgroups and setgid need. chdir
    // comes after it, so the directory is entered with the new user's rights.
    if (::setgroups(t->groups.size(), t->groups.data()) != 0 || ::setgid(t->gid) != 0 ||
        ::setuid(t->uid) != 0 || (directory != nullptr && ::chdir(directory) != 0)) {
      err = errno;
    }
    if (err == 0) {
      if (inherit == 0) ::syscall(SYS_close_range, 3u, ~0u, 0u);
      // The report pipe is close-on-exec: it closes on success.
      if (search) {
        ::execvpe(program.c_str(), argv.ptrs.data(), envp);
      } else {
        ::execve(program.c_str(), argv.ptrs.data(), envp);
      }
      err = errno;
    }
    if (::write(report[1], &err, sizeof err) < 0) {
    }
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A full int is an errno from a child that did not exec. It is reaped here because no
  // ProcessState will be made for it.
  if (got == static_cast<ssize_t>(sizeof err)) {
    ::waitpid(pid, nullptr, 0);
    fail(err);
    return FALSE;
  }
  return started(pid, info);
}

// A child of this process gets a handle on its existing ProcessState, so its exit code is found
// even after another handle has reaped it. For a process outside the map a new state is made
// without the child flag, and the caller must be root or the owner.
extern "C" HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
  const auto p = static_cast<pid_t>(pid);
  {
    std::lock_guard<std::mutex> guard(children_lock());
    auto it = children().find(p);
    if (it != children().end()) {
      if (auto state = it->second.lock()) {
        return register_handle(std::make_unique<ProcessHandle>(state));
      }
    }
  }
  struct stat st{};
  if (::stat(("/proc/" + std::to_string(p)).c_str(), &st) != 0) {
    fail(EINVAL);
    return nullptr;
  }
  if (::geteuid() != 0 && st.st_uid != ::geteuid()) {
    fail(EACCES);
    return nullptr;
  }
  auto state = std::make_shared<ProcessState>();
  state->pid = p;
  state->pidfd = pidfd_open(p);
  if (state->pidfd < 0) {
    fail(errno == ESRCH ? EINVAL : errno);
    return nullptr;
  }
  return register_handle(std::make_unique<ProcessHandle>(state));
}

namespace {
// The pointer is borrowed: the handle keeps the state alive and has to stay open while the caller
// uses it.
ProcessState* process_of(HANDLE h) {
  Handle* base = find_handle(h);
  if (base == nullptr) return nullptr;
  if (base->kind != Kind::process) {
    fail(EBADF);
    return nullptr;
  }
  return static_cast<ProcessHandle*>(base)->state.get();
}
}  // namespace

// Gives STILL_ACTIVE until the end is seen, so a program that exits with that very value looks as
// if it were still running.
extern "C" BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
  ProcessState* s = process_of(process);
  if (s == nullptr) return FALSE;
  if (code == nullptr) {
    fail(EINVAL);
    return FALSE;
  }
  const bool ended = s->poll_end();
  std::lock_guard<std::mutex> guard(s->lock);
  *code = ended ? s->exit_code : STILL_ACTIVE;
  return TRUE;
}

extern "C" BOOL TerminateProcess(HANDLE process, DWORD code) {
  ProcessState* s = process_of(process);
  if (s == nullptr) return FALSE;
  if (s->poll_end()) {
    fail(EACCES);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(s->lock);
  // The code is stored before the signal goes out, and the first one stays: after calls with 5 and
  // then 9 the exit code is 5.
  if (!s->terminated) {
    s->terminated = true;
    s->terminate_code = code;
  }
  // Sending through the pidfd cannot hit another process that was given the same pid. ESRCH means
  // the process ended meanwhile, which counts as success.
  if (::syscall(SYS_pidfd_send_signal, s->pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    fail(errno);
    return FALSE;
  }
  return TRUE;
}

// The caller must fill in dwOSVersionInfoSize first; a smaller structure is refused because the
// writes below would run past its end. The version numbers are fixed and do not depend on the
// host.
extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    fail(EINVAL);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

// Treats message_id as an errno value and returns the length without the terminator, or 0 on
// failure. In the C locale id 2 gives "No such file or directory" plus CR LF, 25 + 2 = 27
// characters.
extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer,
                                DWORD size, void*) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    fail(EINVAL);
    return 0;
  }
  char text[256];
  const char* msg = ::strerror_r(static_cast<int>(message_id), text, sizeof text);
  std::string out = msg != nullptr ? msg : "";
  if (out.empty() || out.rfind("Unknown error", 0) == 0) {
    fail(ENOENT);
    return 0;
  }
  out += "\r\n";
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // Here size is only a minimum: 27 characters with size 0 allocate 28 bytes. buffer is then
    // really the address of a char pointer, and the caller releases the block with LocalFree.
    const DWORD room = std::max<DWORD>(size, static_cast<DWORD>(out.size() + 1));
    auto* mem = static_cast<char*>(std::malloc(room));
    if (mem == nullptr) {
      fail(ENOMEM);
      return 0;
    }
    std::memcpy(mem, out.c_str(), out.size() + 1);
    *reinterpret_cast<char**>(buffer) = mem;
    return static_cast<DWORD>(out.size());
  }
  if (out.size() + 1 > size) {
    fail(ERANGE);
    return 0;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<DWORD>(out.size());
}

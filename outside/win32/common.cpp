// Settings, last error and file helpers of the Windows stand-in.
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <unordered_map>

#include "outside/win32/internal.h"

namespace win32 {
namespace {
// Keeps each thread's last error and supplies the helpers that the handle-based calls build on.
// Failures pass through fail, which stores an errno value for GetLastError to return. A process or
// thread is identified by its id together with its start time from /proc, cached per id and looked
// up again after a fork, so a reused id is not taken for the old owner. Handles live in one locked
// map: register_handle gives it ownership, find_handle lends a pointer, and take_handle hands
// ownership back to the caller.
thread_local DWORD last_error = 0;

// An empty variable counts as unset, so the fallback applies to both.
std::filesystem::path setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::filesystem::path(v) : std::filesystem::path(fallback);
}
}  // namespace

std::filesystem::path registry_root() {
  return setting("VEK_REGISTRY_ROOT", "/var/lib/vek/registry");
}

std::filesystem::path machine_key_path() {
  return setting("VEK_MACHINE_KEY", "/var/lib/vek/machine.key");
}

LONG fail(int error) {
  last_error = static_cast<DWORD>(error);
  return static_cast<LONG>(error);
}

std::string fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// When the open fails, out keeps its old content; when a read fails, it holds what was read so
// far. errno is saved across close so the caller sees the read's reason.
bool read_file(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  std::string tmp = path.string() + ".tmpXXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  // mkstemp creates the file for its owner only; fchmod sets the wanted mode exactly, whatever the
  // umask, before rename shows the file under its final name.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  size_t done = 0;
  while (ok && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  const int saved = errno;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  errno = saved != 0 ? saved : EIO;
  return false;
}

bool make_dirs(const std::filesystem::path& dir) {
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    // EEXIST is the normal answer for the leading parents: for /a/b the calls make /, /a and /a/b
    // in turn.
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool is_local_machine(const char* machine) {
  if (machine == nullptr || *machine == '\0') return true;
  std::string m = machine;
  while (!m.empty() && m.front() == '\\') m.erase(m.begin());
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  return fold(m) == fold(host) || fold(m) == "localhost" || m == "127.0.0.1" || m == ".";
}

std::optional<unsigned long long> process_start_time(pid_t pid, pid_t tid) {
  std::string stat;
  std::string path = "/proc/" + std::to_string(pid);
  if (tid != 0) path += "/task/" + std::to_string(tid);
  if (!read_file(path + "/stat", stat)) return std::nullopt;
  // The command may itself hold blanks or a closing bracket, so the fields are counted from the
  // last bracket: "42 (a) b) S 1" leaves "S 1".
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (in >> field) fields.push_back(field);
  // Fields after the command: state is the first (field 3), start time field 22.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  // fields[0] is field 3, so field 22 has index 22 - 3 = 19.
  return std::strtoull(fields[19].c_str(), nullptr, 10);
}

namespace {
std::atomic<pid_t> known_pid{0};
thread_local pid_t known_tid = 0;
// A forked child is a new process whose one thread is new too.
void forget_ids() {
  known_pid.store(0, std::memory_order_relaxed);
  known_tid = 0;
}
[[maybe_unused]] const int fork_handler = pthread_atfork(nullptr, nullptr, forget_ids);
}  // namespace

pid_t own_pid() {
  pid_t pid = known_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    known_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

pid_t own_tid() {
  if (known_tid == 0) known_tid = ::gettid();
  return known_tid;
}

// Read once per process: in a forked child the id no longer matches cached_pid, which forces a new
// read. 0 stands for a time that could not be read.
unsigned long long self_start_time() {
  static pid_t cached_pid = 0;
  static unsigned long long cached = 0;
  const pid_t pid = own_pid();
  if (cached_pid != pid) {
    cached = process_start_time(pid).value_or(0);
    cached_pid = pid;
  }
  return cached;
}

unsigned long long thread_start_time() {
  thread_local pid_t cached_tid = 0;
  thread_local unsigned long long cached = 0;
  const pid_t tid = own_tid();
  if (cached_tid != tid) {
    cached = process_start_time(own_pid(), tid).value_or(0);
    cached_tid = tid;
  }
  return cached;
}

bool process_alive(pid_t pid, unsigned long long start) {
  if (pid <= 0) return false;
  if (pid == own_pid()) return start == self_start_time();
  // EPERM still proves that the process exists. The start time then tells it from a later process
  // with the same id: a recorded (42, 1000) is not alive when the present 42 started at 5000.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const auto t = process_start_time(pid);
  return t && *t == start;
}

// uid and gid are filled as soon as the account is found, so they are set even when EACCES is
// returned; only 0 means that the password matched.
int check_account(const std::string& account, const char* password, uid_t& uid, gid_t& gid) {
  passwd* pw = ::getpwnam(account.c_str());
  if (pw == nullptr) return ENOENT;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  if (password == nullptr) return EACCES;
  spwd* sp = ::getspnam(account.c_str());
  const char* hash = sp != nullptr ? sp->sp_pwdp : pw->pw_passwd;
  if (hash == nullptr || hash[0] == '\0' || hash[0] == '!' || hash[0] == '*' ||
      std::strcmp(hash, "x") == 0) {
    return EACCES;
  }
  crypt_data data{};
  // The stored hash names its own method and salt, so it serves as the setting, and a matching
  // password yields the same string again.
  const char* made = ::crypt_r(password, hash, &data);
  const bool same = made != nullptr && std::strcmp(made, hash) == 0;
  ::explicit_bzero(&data, sizeof data);
  return same ? 0 : EACCES;
}

Namespace current_namespace() {
  Namespace ns;
  const char* g = std::getenv("VEK_INSTANCE_GROUP");
  if (g == nullptr || *g == '\0') return ns;
  ns.group = true;
  group grp{};
  group* found = nullptr;
  std::vector<char> buf(16384);
  if (::getgrnam_r(g, &grp, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    // group stays true here, so a caller has to look at ok before it relies on gid or mode.
    ns.ok = false;
    return ns;
  }
  ns.gid = found->gr_gid;
  return ns;
}

namespace {
bool in_group(gid_t gid) {
  // The list from getgroups need not contain the effective group, so that one is compared first.
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}
}  // namespace

bool may_use(const Namespace& ns, uid_t uid, gid_t gid, unsigned mode) {
  // Callers can pass st_mode as it is: the mask drops the file type, so 0100600 becomes 0600.
  mode &= 07777u;
  if (!ns.group) return uid == ::geteuid() && mode == 0600u;
  return gid == ns.gid && (mode & 0777u) == 0660u && (uid == ::geteuid() || in_group(gid));
}

void test_pause(const char* point) {
  const char* wanted = std::getenv("VEK_WIN32_TEST_PAUSE");
  if (wanted != nullptr && std::strcmp(wanted, point) == 0) ::raise(SIGSTOP);
}

namespace {
std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<HANDLE, std::unique_ptr<Handle>>& registry() {
  // Allocated and not deleted, so static destructors at exit do not remove the map while threads
  // still use handles.
  static auto* r = new std::unordered_map<HANDLE, std::unique_ptr<Handle>>();
  return *r;
}
}  // namespace

HANDLE register_handle(std::unique_ptr<Handle> handle) {
  HANDLE h = handle.get();
  std::lock_guard<std::mutex> guard(registry_lock());
  registry().emplace(h, std::move(handle));
  return h;
}

Handle* find_handle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(registry_lock());
  auto it = registry().find(handle);
  if (it == registry().end()) {
    fail(EBADF);
    return nullptr;
  }
  return it->second.get();
}

std::unique_ptr<Handle> take_handle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(registry_lock());
  auto it = registry().find(handle);
  if (it == registry().end()) {
    fail(EBADF);
    return nullptr;
  }
  // Moved out instead of destroyed here: an ObjectHandle's destructor takes the table lock, while
  // create_object registers handles with that lock held, so destroying under the registry lock
  // could deadlock.
  std::unique_ptr<Handle> out = std::move(it->second);
  registry().erase(it);
  return out;
}

}  // namespace win32

extern "C" DWORD GetLastError(void) { return win32::last_error; }
extern "C" void SetLastError(DWORD error) { win32::last_error = error; }

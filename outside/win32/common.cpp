// Settings, last error and file helpers of the Windows stand-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "outside/win32/internal.h"

namespace win32 {
namespace {
thread_local DWORD last_error = 0;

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

}  // namespace win32

extern "C" DWORD GetLastError(void) { return win32::last_error; }
extern "C" void SetLastError(DWORD error) { win32::last_error = error; }

// Named pipes as local stream sockets in the run directory, and handles that wrap plain
// descriptors (sockets). A pipe's socket file sits beside a lock file that its server holds
// while the pipe lives, so a pipe left by a killed process is told from a live one.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "outside/win32/internal.h"

namespace win32 {
namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

// Resetting to -1 lets the same field be closed twice without harm, and marks it as not open for
// the checks elsewhere.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct FdHandle final : Handle {
  explicit FdHandle(int f, Kind k = Kind::fd) : Handle(k), descriptor(f) {}
  ~FdHandle() override { close_fd(descriptor); }
  int fd() const override { return descriptor; }
  // The copy is a second descriptor on the same open socket or file: closing either handle leaves
  // the other usable, but a shutdown affects both. It keeps the kind, and starts close-on-exec
  // even if the source is inheritable.
  std::unique_ptr<Handle> duplicate() const override {
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      fail(errno);
      return nullptr;
    }
    return std::make_unique<FdHandle>(copy, kind);
  }
  int descriptor;
};

// Owns up to three descriptors: the lock that marks the pipe as live, the listener bound to the
// socket file, and the one accepted client.
struct PipeServer final : Handle {
  PipeServer() : Handle(Kind::pipe_server) {}
  ~PipeServer() override {
    close_fd(connection);
    // The files go only if this object got as far as having a listener. A server that lost the
    // race for the lock is destroyed with listener at -1, and so leaves the live server's files
    // alone. The lock is closed last, so the socket file is removed while the lock is still held.
    if (listener >= 0) {
      ::unlink(socket_path.c_str());
      ::unlink(lock_path.c_str());
    }
    close_fd(listener);
    close_fd(lock);
  }
  // Reads and writes go to the client, so this is -1 until ConnectNamedPipe has accepted one. The
  // listener must be reached by its own field.
  int fd() const override { return connection; }
  int listener = -1;
  int connection = -1;
  int lock = -1;
  std::string socket_path;
  std::string lock_path;
};

// The run directory: VEK_RUN_DIR, or /tmp/vek-run-<uid> (-g<gid> for a group). Made with
// mode 0700 (2770 and the group); an existing one must be ours (or the group's) with that
// mode and not a link. Empty with errno when refused.
std::string run_dir(const Namespace& ns) {
  const char* v = std::getenv("VEK_RUN_DIR");
  std::string dir;
  if (v != nullptr && *v != '\0') {
    dir = v;
  } else {
    dir = ns.group ? "/tmp/vek-run-g" + std::to_string(ns.gid)
                   : "/tmp/vek-run-" + std::to_string(::geteuid());
  }
  const mode_t mode = ns.group ? 02770 : 0700;
  // mkdir's mode is reduced by the umask, so chmod sets it again exactly; the check below compares
  // for equality. A uid of -1 makes chown change the group only.
  if (::mkdir(dir.c_str(), mode) == 0) {
    if ((ns.group && ::chown(dir.c_str(), static_cast<uid_t>(-1), ns.gid) != 0) ||
        ::chmod(dir.c_str(), mode) != 0) {
      return {};
    }
  } else if (errno != EEXIST) {
    return {};
  }
  struct stat st{};
  // lstat rather than stat, so that a link is seen as a link and fails S_ISDIR. A directory named
  // by VEK_RUN_DIR passes through the same test.
  if (::lstat(dir.c_str(), &st) != 0) return {};
  const bool ok = S_ISDIR(st.st_mode) &&
                  (ns.group ? (st.st_gid == ns.gid && (st.st_mode & 07777) == 02770 &&
                               may_use(ns, st.st_uid, st.st_gid, 0660))
                            : (st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700));
  if (!ok) {
    errno = EACCES;
    return {};
  }
  return dir;
}

// The socket file of a pipe name: "\\.\pipe\" then any characters, escaped so that only
// letters, digits, '.', '-' and '_' reach the file name.
bool pipe_path(const char* name, std::string& path, Namespace& ns) {
  if (name == nullptr) {
    errno = EINVAL;
    return false;
  }
  std::string_view n(name);
  // A name that is the bare prefix is refused too, since nothing would be left to name the file.
  if (n.size() <= kPipePrefix.size() || n.substr(0, kPipePrefix.size()) != kPipePrefix) {
    errno = EINVAL;
    return false;
  }
  n.remove_prefix(kPipePrefix.size());
  ns = current_namespace();
  if (!ns.ok) {
    errno = EINVAL;
    return false;
  }
  const std::string dir = run_dir(ns);
  if (dir.empty()) return false;
  std::string file = "p-";
  static const char* hex = "0123456789abcdef";
  for (const char c : n) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
        u == '-' || u == '_') {
      file += c;
    } else {
      // '%' is itself escaped, so two different names can't give the same file. For example "a/b"
      // becomes "p-a%2fb": '/' is 0x2f, giving digit 2 from the high half and f from the low. The
      // unsigned value keeps bytes above 0x7f from indexing hex negatively.
      file += '%';
      file += hex[u >> 4];
      file += hex[u & 15];
    }
  }
  path = dir + "/" + file;
  // Leaves room for ".lock" (5) and the terminating null (1). With Linux's 108-byte sun_path, a
  // path of 101 characters passes and 102 is refused. address() copies without a check of its own
  // and relies on this.
  if (path.size() + 6 >= sizeof(sockaddr_un::sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

sockaddr_un address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Whether a live server holds the pipe's lock.
bool pipe_live(const std::string& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock can't be had while the server holds its exclusive one, so EWOULDBLOCK means
  // live. If the lock is granted, the close below gives it up again.
  const bool live = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return live;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD, DWORD max_instances,
                                   DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES sa) {
  std::string path;
  Namespace ns;
  // Just one instance per name is supported, as the lock admits one holder. Either direction bit
  // is enough to pass.
  if (max_instances != 1 || (open_mode & PIPE_ACCESS_DUPLEX) == 0) {
    fail(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  if (!pipe_path(name, path, ns)) {
    fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  auto p = std::make_unique<PipeServer>();
  p->socket_path = path;
  p->lock_path = path + ".lock";
  p->lock = ::open(p->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   static_cast<mode_t>(ns.mode()));
  if (p->lock < 0) {
    // With O_NOFOLLOW, a link at the lock's path fails with ELOOP, reported as denied access.
    fail(errno == ELOOP ? EACCES : errno);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st{};
  if (::fstat(p->lock, &st) != 0 || !S_ISREG(st.st_mode) ||
      !(st.st_uid == ::geteuid() || ns.group)) {
    fail(EACCES);
    return INVALID_HANDLE_VALUE;
  }
  // Must come before the unlink below: holding the lock is what shows that an existing socket file
  // belongs to no live server. The old file has to go because bind fails on a path that exists.
  if (::flock(p->lock, LOCK_EX | LOCK_NB) != 0) {
    fail(EBUSY);
    return INVALID_HANDLE_VALUE;
  }
  // A socket file without a live server is a leftover of a killed process.
  ::unlink(path.c_str());
  p->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = address(path);
  // listen comes last, so clients are refused until the socket file has its final mode and group.
  if (p->listener < 0 ||
      ::bind(p->listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::chmod(path.c_str(), static_cast<mode_t>(ns.mode())) != 0 ||
      (ns.group && ::chown(path.c_str(), static_cast<uid_t>(-1), ns.gid) != 0) ||
      ::listen(p->listener, 16) != 0) {
    const int saved = errno;
    fail(saved);
    return INVALID_HANDLE_VALUE;
  }
  // Descriptors are opened close-on-exec; inheriting means clearing that flag on the listener. The
  // lock keeps it.
  if (sa != nullptr && sa->bInheritHandle != 0) {
    ::fcntl(p->listener, F_SETFD, 0);
  }
  return register_handle(std::move(p));
}

namespace {
PipeServer* server_of(HANDLE h) {
  Handle* base = find_handle(h);
  if (base == nullptr) return nullptr;
  if (base->kind != Kind::pipe_server) {
    fail(EBADF);
    return nullptr;
  }
  // The kind check above is what makes this cast valid, as PipeServer sets pipe_server in its
  // constructor.
  return static_cast<PipeServer*>(base);
}
}  // namespace

extern "C" BOOL ConnectNamedPipe(HANDLE pipe, void*) {
  PipeServer* p = server_of(pipe);
  if (p == nullptr) return FALSE;
  if (p->connection >= 0) {
    fail(EISCONN);
    return FALSE;
  }
  pollfd q{p->listener, POLLIN, 0};
  // Polling with no timeout, before accept, tells a client already queued from one that arrives
  // while accept blocks. Afterwards the two could not be told apart.
  const bool waiting = ::poll(&q, 1, 0) == 1;
  int fd;
  do {
    fd = ::accept4(p->listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(errno);
    return FALSE;
  }
  // Stored before the result is chosen: a caller that gets FALSE with EISCONN has a usable
  // connection, as with ERROR_PIPE_CONNECTED in Win32.
  p->connection = fd;
  if (waiting) {
    // The client was there before the call.
    fail(EISCONN);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL DisconnectNamedPipe(HANDLE pipe) {
  PipeServer* p = server_of(pipe);
  if (p == nullptr) return FALSE;
  if (p->connection < 0) {
    fail(ENOTCONN);
    return FALSE;
  }
  // Only the client's connection is closed. The listener and lock stay, so the server can call
  // ConnectNamedPipe again for the next client.
  close_fd(p->connection);
  return TRUE;
}

extern "C" BOOL WaitNamedPipeA(LPCSTR name, DWORD milliseconds) {
  std::string path;
  Namespace ns;
  if (!pipe_path(name, path, ns)) {
    fail(errno);
    return FALSE;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Both are needed, since a server takes the lock before it binds the socket. The test precedes
    // the deadline check, so a wait of 0 still looks once; a wait of 25 looks at about 0, 10, 20
    // and 30 ms, then fails. No connection is made.
    if (pipe_live(path + ".lock") && ::access(path.c_str(), F_OK) == 0) return TRUE;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    if (milliseconds != NMPWAIT_WAIT_FOREVER && spent >= static_cast<long long>(milliseconds)) {
      fail(ETIMEDOUT);
      return FALSE;
    }
    Sleep(10);
  }
}

extern "C" HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD, HANDLE) {
  std::string path;
  Namespace ns;
  // Opens pipes only: pipe_path refuses names without the pipe prefix, and a client can't create
  // one.
  if (disposition != OPEN_EXISTING) {
    fail(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  if (!pipe_path(name, path, ns)) {
    fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    fail(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISSOCK(st.st_mode) || !may_use(ns, st.st_uid, st.st_gid, st.st_mode)) {
    fail(EACCES);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = address(path);
  if (fd < 0) {
    fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    ::close(fd);
    // A refused connection, such as to a socket file whose server was killed, is reported as busy.
    fail(saved == ECONNREFUSED || saved == EAGAIN ? EBUSY : saved);
    return INVALID_HANDLE_VALUE;
  }
  // A client without write access closes its sending side at once, so its own writes fail and the
  // server's reads meet the end of the stream.
  if ((access & GENERIC_WRITE) == 0) ::shutdown(fd, SHUT_WR);
  if (sa != nullptr && sa->bInheritHandle != 0) ::fcntl(fd, F_SETFD, 0);
  return register_handle(std::make_unique<FdHandle>(fd, Kind::pipe_client));
}

namespace {
int io_fd(HANDLE h) {
  Handle* base = find_handle(h);
  if (base == nullptr) return -1;
  const int fd = base->fd();
  // A server handle has no descriptor to use until a client is connected, hence the separate
  // error.
  if (fd < 0) fail(base->kind == Kind::pipe_server ? ENOTCONN : EBADF);
  return fd;
}
}  // namespace

extern "C" BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD done, void*) {
  if (done != nullptr) *done = 0;
  const int fd = io_fd(file);
  if (fd < 0) return FALSE;
  // Must return before read: a zero-byte read gives 0, which below would pass for a closed peer.
  if (bytes == 0) return TRUE;
  ssize_t n;
  do {
    n = ::read(fd, buffer, bytes);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail(errno == ECONNRESET ? EPIPE : errno);
    return FALSE;
  }
  // End of stream counts as a broken pipe, not as a successful empty read. A short read is a
  // success: if 100 bytes are waiting and 4096 are asked for, done is 100.
  if (n == 0) {
    fail(EPIPE);
    return FALSE;
  }
  if (done != nullptr) *done = static_cast<DWORD>(n);
  return TRUE;
}

extern "C" BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD done, void*) {
  if (done != nullptr) *done = 0;
  const int fd = io_fd(file);
  if (fd < 0) return FALSE;
  if (bytes == 0) return TRUE;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end
    // the process.
    n = ::send(fd, buffer, bytes, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // send works on sockets only; other descriptors wrapped by win32_handle_from_fd fall back to
  // write.
  if (n < 0 && errno == ENOTSOCK) {
    do {
      n = ::write(fd, buffer, bytes);
    } while (n < 0 && errno == EINTR);
  }
  if (n < 0) {
    fail(errno == ECONNRESET ? EPIPE : errno);
    return FALSE;
  }
  if (done != nullptr) *done = static_cast<DWORD>(n);
  return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE file) {
  const int fd = io_fd(file);
  if (fd < 0) return FALSE;
  // Until the peer has taken every byte written, or has gone.
  for (;;) {
    int queued = 0;
    // Descriptors without an output queue fail the ioctl and are synced instead. EINVAL from fsync
    // means the descriptor can't be synced, which counts as success.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return ::fsync(fd) == 0 || errno == EINVAL;
    if (queued <= 0) return TRUE;
    // POLLRDHUP has to be requested; poll reports POLLHUP and POLLERR unasked.
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
      return TRUE;
    }
    Sleep(1);
  }
}

// The handle takes ownership: its destructor closes fd, so the caller must not. A negative fd is
// refused before anything is wrapped.
extern "C" HANDLE win32_handle_from_fd(int fd) {
  if (fd < 0) {
    fail(EBADF);
    return INVALID_HANDLE_VALUE;
  }
  return register_handle(std::make_unique<FdHandle>(fd));
}

extern "C" BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  Handle* base = find_handle(handle);
  if (base == nullptr) return FALSE;
  // For a server the flag belongs to the listener, as in CreateNamedPipeA, so this works before
  // any client has connected.
  const int fd = base->kind == Kind::pipe_server ? static_cast<PipeServer*>(base)->listener
                                                 : base->fd();
  if (fd < 0 || (mask & HANDLE_FLAG_INHERIT) == 0) {
    fail(EINVAL);
    return FALSE;
  }
  const int old = ::fcntl(fd, F_GETFD);
  // Inheritable is the reverse of close-on-exec, so setting the one clears the other; other
  // descriptor flags are kept. If F_GETFD failed, the value computed here is never used, because
  // old is tested first.
  const int now = (flags & HANDLE_FLAG_INHERIT) != 0 ? (old & ~FD_CLOEXEC) : (old | FD_CLOEXEC);
  if (old < 0 || ::fcntl(fd, F_SETFD, now) != 0) {
    fail(errno);
    return FALSE;
  }
  return TRUE;
}

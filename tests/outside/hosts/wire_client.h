// A client of the wire protocol for the host tests: the listener's handshake, then requests
// written with the channel's operations in the request table's order, and a running
// listener program on a free port of this machine.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/vekgeom/vekgeom.h"
#include "tests/support/test_support.h"
#include "vek/channel.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_records.h"
#include "vek/tqs_listener.h"
#include "vek/vek_codes.h"

namespace vek::test::wire {

inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// How a client speaks: the transport bit of the flag word and its release.
struct Dialect {
  const char* name;
  int32_t flags;    // bit 0: XDR
  int32_t release;  // below 81100: the old protocol
};
inline constexpr Dialect kNative{"native", 0, 81100};
inline constexpr Dialect kXdr{"xdr", 1, 81100};
inline constexpr Dialect kOld{"old", 0, 80000};

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { close(); }

  // The handshake: the listener's reply status (0 with a channel).
  int open(const std::string& instance, const std::string& user, const std::string& password,
           const Dialect& dialect = kNative) {
    dialect_ = dialect;
    if (const int rc = TQS_connect_to_valmon("127.0.0.1", instance.c_str(), &fd_); rc != 0)
      return rc;
    std::string u = user, p = password, d;
    char machine[] = "testhost";
    req4io request{1, {u.data(), p.data(), d.data()}, dialect.flags, {u.data(), machine},
                   dialect.release};
    if (const int rc = TQS_send_xdr_request(fd_, &request); rc != 0) return rc;
    if (const int rc = TQS_retrieve_xdr_result(fd_, &reply_); rc != 0) return rc;
    if (reply_.status != 0) return reply_.status;
    channel_ = CH_create((dialect.flags & 1) != 0 ? CH_XDR : CH_SOCKET,
                         dialect.release < 81100 ? 1 : 0, &fd_);
    return channel_ != nullptr ? 0 : TQ_CLIENT_OUT_OF_MEMORY;
  }

  void close() {
    if (channel_ != nullptr) CH_destroy(channel_);
    channel_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends the request with its arguments and reads the status: the status, or -10.
  int call(int32_t code, const std::function<bool(CHANNEL*)>& arguments = {}) {
    if (channel_ == nullptr) return TQ_NET_FAILURE;
    if (const int rc = CH_write_command(channel_, code); rc != 0) return rc == -1 ? TQ_NET_FAILURE : rc;
    if (arguments && !arguments(channel_)) return TQ_NET_FAILURE;
    int32_t status = 0;
    if (CH_flush(channel_) != 0 || CH_read_long(channel_, &status) != 0) return TQ_NET_FAILURE;
    return status;
  }

  CHANNEL* channel() const { return channel_; }
  bool old() const { return dialect_.release < 81100; }
  const open_res& reply() const { return reply_; }
  int server_pid() const { return reply_.ids[0]; }
  int number() const { return reply_.ids[1]; }

  int32_t read_long() {
    int32_t v = -12345;
    return CH_read_long(channel_, &v) == 0 ? v : -12345;
  }
  std::string read_string() {
    std::vector<char> buffer(4097, '\0');
    return CH_read_string(channel_, buffer.data()) == 0 ? buffer.data() : "<failed>";
  }

 private:
  int fd_ = -1;
  CHANNEL* channel_ = nullptr;
  open_res reply_{};
  Dialect dialect_{kNative};
};

// Writes a value of every letter the request table uses for simple values and records, as a
// client would: empty texts, zero numbers, records of zeros. false for a letter it does not
// write (the caller skips such requests).
inline bool write_defaults(CHANNEL* c, const char* letters) {
  for (const char* p = letters; *p != '\0'; ++p) {
    bool ok = true;
    switch (*p) {
      case 'l': case 'T': case 'i': case 'b': ok = CH_write_long(c, 0) == 0; break;
      case 'u': ok = CH_write_ulong(c, 0) == 0; break;
      case 'h': case 'n': ok = CH_write_short(c, 0) == 0; break;
      case 'f': ok = CH_write_float(c, 0) == 0; break;
      case 'd': ok = CH_write_lfloat(c, 0) == 0; break;
      case 's': ok = CH_write_string(c, "") == 0; break;
      case 't': ok = CH_write_dynamic_string(c, "") == 0; break;
      case 'D': { TQ_DATETIME d{}; ok = CH_write_date(c, &d) == 0; break; }
      case 'e': { ENVELOPE e{}; ok = CH_write_envp(c, &e) == 0; break; }
      case 'P': { POINT3D pt{}; ok = CH_write_pt3d(c, &pt) == 0; break; }
      case 'c': ok = CH_write_column_def(c, 0, nullptr) == 0; break;
      case 'R': { TQ_REGINFO r{}; ok = CH_write_registration(c, &r) == 0; break; }
      case 'G': { TQ_LOGINFO g{}; ok = CH_write_logfile(c, &g) == 0; break; }
      case 'V': { TQ_VERSIONINFO v{}; ok = CH_write_version(c, &v) == 0; break; }
      case 'M': { TQ_METADATAINFO m{}; ok = CH_write_metadata(c, &m) == 0; break; }
      case 'O': { TQ_OBJECTLOCKINFO o{}; ok = CH_write_object_lock(c, &o) == 0; break; }
      case 'S': { TQ_STATEINFO s{}; ok = CH_write_state(c, &s) == 0; break; }
      case 'w': case 'x': case 'r': break;
      default: return false;
    }
    if (!ok) return false;
  }
  return true;
}

// The letters write_defaults writes.
inline bool writable(const char* letters) {
  return std::strspn(letters, "luhfdstnTibDePcRGVMOSwxr") == std::strlen(letters);
}

// A listener program on a free port: started with the settings given, stopped with SIGTERM.
class Listener {
 public:
  Listener(const std::filesystem::path& home, std::vector<std::string> settings = {})
      : home_(home), settings_(std::move(settings)) {
    port_ = free_port();
    instance_ = "port:" + std::to_string(port_);
    start();
  }
  ~Listener() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void start() {
    output_ = home_ / ("valmond-" + std::to_string(port_) + "-" + std::to_string(starts_++) + ".out");
    pid_ = fork();
    if (pid_ == 0) {
      for (const std::string& s : settings_) putenv(const_cast<char*>(s.c_str()));
      const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      const std::string program = (home_ / "bin" / "valmond").string();
      execl(program.c_str(), "valmond", instance_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // Waits until the listener answers a ping.
  bool answers(int tries = 400) {
    for (int k = 0; k < tries; ++k) {
      if (TQS_ping_valmon("127.0.0.1", instance_.c_str()) == 0) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // SIGTERM, then the exit status (-1 when it did not exit in time).
  // A listener that never started or already ended gets no signal: kill() of pid -1 would
  // signal every process of the user.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return wait_exit();
  }
  int wait_exit(int ms = 20000) {
    if (pid_ <= 0) return -1;
    for (int k = 0; k < ms / 20; ++k) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void kill9() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The death reports so far: the exit code of every server pid, in report order.
  std::vector<std::pair<int, int>> reports() const {
    std::vector<std::pair<int, int>> out;
    std::ifstream in(output_);
    for (std::string line; std::getline(in, line);) {
      int pid = 0, code = 0;
      if (std::sscanf(line.c_str(), "valmond: server %d ended, exit %d", &pid, &code) == 2)
        out.emplace_back(pid, code);
    }
    return out;
  }
  // Waits until n servers have been reported.
  bool reported(std::size_t n, int ms = 20000) const {
    for (int k = 0; k < ms / 20; ++k) {
      if (reports().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  const std::string& instance() const { return instance_; }
  int pid() const { return pid_; }
  int port() const { return port_; }

 private:
  std::filesystem::path home_;
  std::vector<std::string> settings_;
  int port_ = 0;
  std::string instance_;
  std::filesystem::path output_;
  int starts_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vek::test::wire

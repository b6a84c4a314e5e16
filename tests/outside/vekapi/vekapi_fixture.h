// What the client API tests share: the prepared instance of the host tests, and a listener
// program on a free port of this machine reached only through the client API.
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/outside/hosts/instance_fixture.h"
#include "vekapi/tq_api.h"

namespace vek::test::api {

using vek::test::wire::Instance;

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

// A listener program on a free port, killed at the end of the scope if it still runs.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& home, std::vector<std::string> settings = {})
      : home_(home), settings_(std::move(settings)) {
    port_ = free_port();
    instance_ = "port:" + std::to_string(port_);
    output_ = home_ / ("valmond-" + std::to_string(port_) + ".out");
    pid_ = fork();
    if (pid_ == 0) {
      for (std::string& s : settings_) putenv(s.data());
      const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      const std::string program = (home_ / "bin" / "valmond").string();
      execl(program.c_str(), "valmond", instance_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Listener() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits until the listener answers an administrative command; says why not when it does
  // not.
  bool answers() {
    int rc = 0;
    for (int k = 0; k < 400; ++k) {
      TQ_INSTANCE_STATUS status{};
      rc = TQ_instance_status("127.0.0.1", instance_.c_str(), &status);
      if (rc == 0) return true;
      int code = 0;
      if (waitpid(pid_, &code, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(output_);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "the listener's status: " << rc << "; it said: " << said;
    return false;
  }
  // The exit status after it ends by itself (-1 when it does not within ms).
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
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return wait_exit();
  }
  // The death reports so far: server pid and exit code, in report order.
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
  bool reported(std::size_t n, int ms = 20000) const {
    for (int k = 0; k < ms / 20; ++k) {
      if (reports().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  const std::string& instance() const { return instance_; }
  int port() const { return port_; }

 private:
  std::filesystem::path home_;
  std::vector<std::string> settings_;
  int port_ = 0;
  std::string instance_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

// A connection released at the end of the scope.
struct Connection {
  TQ_CONNECTION* c = nullptr;
  TQ_ERROR error{};
  int open(const std::string& instance, const std::string& user, const std::string& password,
           const std::string& database = "") {
    return TQ_connection_create("127.0.0.1", instance.c_str(), database.c_str(), user.c_str(),
                                password.c_str(), &error, &c);
  }
  ~Connection() { TQ_connection_free(c); }
};

// Sets an environment variable for the scope.
class Setting {
 public:
  Setting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Setting() {
    if (old_.has_value()) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string text_of(int code) {
  char text[TQ_ERROR_TEXT_ROOM];
  return TQ_error_get_string(code, text) == 0 ? text : "<none>";
}

// Waits for pred, up to ms.
inline bool eventually(const std::function<bool()>& pred, int ms = 10000) {
  for (int k = 0; k < ms / 20; ++k) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace vek::test::api

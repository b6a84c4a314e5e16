// The listener's handshake, served in this process and by the valmond program: ping, the
// start command from a loopback peer, refusals of oversized and unserved requests, and an
// orderly stop on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "outside/hosts/valmond_lib.h"
#include "vek/channel.h"
#include "vek/tqs_listener.h"
#include "vek/vek_codes.h"

namespace {

// A listening socket on a free port of a loopback address.
int listen_on(const char* address, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_aton(address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) return -1;
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  *port = ntohs(a.sin_port);
  return fd;
}

struct InProcessListener {
  explicit InProcessListener(const char* address = "127.0.0.1") {
    fd = listen_on(address, &port);
    thread = std::thread([this] { vek::hosts::run_listener(fd, stop); });
  }
  ~InProcessListener() {
    stop.store(true);
    thread.join();
    ::close(fd);
  }
  std::string instance() const { return "port:" + std::to_string(port); }
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST(Valmond, HandshakeAnswers) {
  InProcessListener listener;
  const std::string instance = listener.instance();
  EXPECT_EQ(TQS_ping_valmon("localhost", instance.c_str()), 0);

  // A frame above the largest request: the refusal, and nothing more is read.
  int s = -1;
  ASSERT_EQ(TQS_connect_to_valmon("localhost", instance.c_str(), &s), 0);
  const std::uint32_t huge = htonl(5000);
  ASSERT_EQ(CH_writen(s, &huge, 4), 4);
  open_res reply{};
  EXPECT_EQ(TQS_retrieve_xdr_result(s, &reply), TQ_REFUSED);
  ::close(s);

  // A client's request: no server can be started for it yet.
  ASSERT_EQ(TQS_connect_to_valmon("localhost", instance.c_str(), &s), 0);
  char user[] = "vek", password[] = "secret", database[] = "";
  req4io request{1, {user, password, database}, 0, {user, user}, TQS_ADMIN_RELEASE};
  ASSERT_EQ(TQS_send_xdr_request(s, &request), 0);
  EXPECT_EQ(TQS_retrieve_xdr_result(s, &reply), TQ_REFUSED);
  ::close(s);
}

TEST(Valmond, StartCommandFromALoopbackPeerFindsTheInstanceRunning) {
  setenv("VEKNOIPTEST", "1", 1);
  InProcessListener listener("127.0.0.2");
  EXPECT_EQ(TQS_start_valmon_remote("127.0.0.2", listener.instance().c_str(), "pw"),
            TQ_INSTANCE_ALREADY_RUNNING);
  unsetenv("VEKNOIPTEST");
}

TEST(Valmond, ProgramServesUntilSigterm) {
  int port = 0;
  const int probe = listen_on("127.0.0.1", &port);
  ::close(probe);
  const std::string instance = "port:" + std::to_string(port);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(VEK_VALMOND, "valmond", instance.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int rc = -1;
  for (int k = 0; k < 200 && rc != 0; ++k) {
    rc = TQS_ping_valmon("127.0.0.1", instance.c_str());
    if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

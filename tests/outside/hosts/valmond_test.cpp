// The listener's handshake, served in this process: ping, the start command from a loopback
// peer, refusals of oversized requests and of clients' requests when no server can be
// started; and the program's refusal to start without its home.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

  // A client's request to a listener that starts no servers.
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

// A connected socket of the loopback address to port that sends nothing.
int idle_peer(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_aton("127.0.0.1", &a.sin_addr);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

// Peers that send nothing, or half a frame, hold only their own connections: pings and
// requests of others are answered meanwhile, and the stop ends the listener with the idle
// peers still connected.
TEST(Valmond, IdlePeersHoldOnlyTheirOwnConnections) {
  auto listener = std::make_unique<InProcessListener>();
  const std::string instance = listener->instance();
  std::vector<int> idle;
  for (int k = 0; k < 3; ++k) idle.push_back(idle_peer(listener->port));
  const std::uint32_t half = htonl(40);
  ASSERT_EQ(CH_writen(idle[1], &half, 2), 2);
  ASSERT_EQ(CH_writen(idle[2], &half, 4), 4);
  for (const int fd : idle) ASSERT_GE(fd, 0);

  EXPECT_EQ(vek::hosts::ping_listener("127.0.0.1", instance.c_str(), 20000), 0);
  int s = -1;
  ASSERT_EQ(TQS_connect_to_valmon("localhost", instance.c_str(), &s), 0);
  char user[] = "vek", password[] = "secret", database[] = "";
  req4io request{1, {user, password, database}, 0, {user, user}, TQS_ADMIN_RELEASE};
  ASSERT_EQ(TQS_send_xdr_request(s, &request), 0);
  open_res reply{};
  EXPECT_EQ(TQS_retrieve_xdr_result(s, &reply), TQ_REFUSED);
  ::close(s);

  // The stop does not wait for the idle peers to send or leave.
  listener.reset();
  for (const int fd : idle) ::close(fd);
}

// A peer's frame must arrive within the wait, and the stop flag cuts the wait short.
TEST(Valmond, ARequestFrameMustArriveInTime) {
  struct Case {
    const char* name;
    int sent;  // bytes of a 40-byte frame's length word sent
    bool stop;
  };
  for (const Case& c : {Case{"nothing", 0, false}, Case{"half the length", 2, false},
                        Case{"the length only", 4, false}, Case{"stopped", 0, true}}) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::uint32_t length = htonl(40);
    if (c.sent > 0) {
      ASSERT_EQ(CH_writen(pair[1], &length, c.sent), c.sent);
    }
    std::atomic<bool> stop{c.stop};
    vek::hosts::ListenerRequest request;
    // Stopped, the wait is long: only the flag can end it.
    const vek::hosts::FrameWait wait{c.stop ? 600000 : 100, &stop};
    EXPECT_EQ(vek::hosts::read_request(pair[0], &request, wait), TQ_NET_FAILURE);
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

// A listener that accepts but never reads does not answer a ping, though the connection and
// the command go through.
TEST(Valmond, APingWaitsForTheListenersAnswer) {
  int port = 0;
  const int fd = listen_on("127.0.0.1", &port);
  ASSERT_GE(fd, 0);
  const std::string instance = "port:" + std::to_string(port);
  EXPECT_EQ(vek::hosts::ping_listener("127.0.0.1", instance.c_str(), 300), TQ_NET_FAILURE);
  ::close(fd);
  // Nobody listening: the connection's own failure.
  EXPECT_NE(vek::hosts::ping_listener("127.0.0.1", instance.c_str(), 300), 0);
}

// The program itself needs its instance's home and database (Hosts.* in hosts_test.cpp run
// it with them); without a home it refuses to start, says why, and listens on nothing.
TEST(Valmond, ProgramWithoutAHomeRefusesToStart) {
  int port = 0;
  const int probe = listen_on("127.0.0.1", &port);
  ::close(probe);
  const std::string instance = "port:" + std::to_string(port);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("VEKHOME");
    dup2(out[1], 2);
    execl(VEK_VALMOND, "valmond", instance.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(said.find("VEKHOME"), std::string::npos) << said;
  EXPECT_NE(TQS_ping_valmon("127.0.0.1", instance.c_str()), 0);
}

}  // namespace

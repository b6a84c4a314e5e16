// The listener handshake against a test listener on loopback: request and reply frames,
// refusals and older replies, administrative commands, connection errors, the remote start's
// probe and command 606.
#include "base/system/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rpc/xdr.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vek/channel.h"
#include "vek/tqs_listener.h"
#include "vek/tqs_password.h"
#include "vek/vek_codes.h"
#include "vek/xdr_records.h"
#include "vek/xdr_stream.h"

namespace vek::test {
namespace {

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied because the pointer from getenv may not survive the setenv below. An
  // unset variable leaves old_ empty, which keeps it apart from one set to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was unset before is removed again rather than set to an empty string.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A listener on a loopback address that serves each connection with the given function.
class TestListener {
 public:
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
  // reports. The socket is already listening when the constructor returns, so a client can connect
  // before the thread reaches accept.
  explicit TestListener(std::function<void(int)> serve, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_aton(address, &a.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    // Connections are served one after another on this thread. The loop closes each one after
    // serve returns, so serve must not close it, and returning from serve is how a handler hangs
    // up.
    thread_ = std::thread([this, serve = std::move(serve)] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve(c);
        ::close(c);
      }
    });
  }
  ~TestListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The shutdown above makes a blocked accept fail, which ends the loop; otherwise this join
    // would wait forever. A serve call still in progress holds the join until it returns.
    thread_.join();
  }
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;
  // The "port:" form carries the number itself, so no entry in the services file is needed.
  std::string instance() const { return "port:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A port on which nothing listens.
std::string closed_port(const char* address = "127.0.0.1") {
  // Binding without listening makes the system pick a port number; once the socket is closed,
  // connections to that number are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_aton(address, &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return "port:" + std::to_string(ntohs(a.sin_port));
}

// Most significant byte first, as in the frame's length word: 1077 is 0x435 and gives 00 00 04 35.
// The unsigned copy keeps the shifts well defined for negative values.
std::vector<std::uint8_t> be32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

// Reads one request frame on the listener side.
bool read_request(int c, req4io* request, std::vector<char>* texts) {
  // A frame is a four-byte length in network order followed by that many bytes of body. A
  // connection that ends early gives false.
  std::uint32_t word = 0;
  if (CH_readn(c, &word, 4) != 4) return false;
  const auto length = static_cast<int>(ntohl(word));
  std::vector<char> body(static_cast<std::size_t>(length));
  if (CH_readn(c, body.data(), length) != length) return false;
  // One zero-filled block with five slots, each with room for the longest text and its terminator:
  // 0 to 2 for the texts, 3 and 4 for the user pair. The request only points into it, so it is
  // valid only while the vector lives and is not resized.
  texts->assign(5 * (XDR_REQUEST_TEXT_MAX + 1), '\0');
  for (int k = 0; k < 3; ++k) request->texts[k] = texts->data() + k * (XDR_REQUEST_TEXT_MAX + 1);
  request->user.first = texts->data() + 3 * (XDR_REQUEST_TEXT_MAX + 1);
  request->user.second = texts->data() + 4 * (XDR_REQUEST_TEXT_MAX + 1);
  XDR x;
  xdrmem_create(&x, body.data(), static_cast<u_int>(length), XDR_DECODE);
  // The position must equal the length: a body with bytes left over after decoding counts as
  // malformed.
  const bool ok = xdr_req4io(&x, request) != 0 && xdr_getpos(&x) == static_cast<u_int>(length);
  xdr_destroy(&x);
  return ok;
}

// Encodes into a scratch buffer first, because the length word in front is known only from the
// position after encoding. The reply is taken by value since the XDR routines want a pointer they
// may write through.
std::vector<std::uint8_t> encode_reply(open_res reply, bool old_form) {
  std::vector<char> body(2000);
  XDR x;
  xdrmem_create(&x, body.data(), 2000, XDR_ENCODE);
  EXPECT_TRUE(old_form ? xdr_open_res_old(&x, &reply) : xdr_open_res(&x, &reply));
  const auto n = static_cast<std::int32_t>(xdr_getpos(&x));
  xdr_destroy(&x);
  std::vector<std::uint8_t> frame = be32(n);
  frame.insert(frame.end(), body.begin(), body.begin() + n);
  return frame;
}

// Connects to a listener that takes the request and sends back the given bytes.
struct Exchange {
  // The constructor plays the client up to the sent request, so a test only has to read the reply
  // from socket. The answer is fixed in advance and does not depend on the request, which merely
  // has to decode.
  explicit Exchange(std::vector<std::uint8_t> answer)
      : listener([answer](int c) {
          req4io request{};
          std::vector<char> texts;
          if (!read_request(c, &request, &texts)) return;
          CH_writen(c, answer.data(), static_cast<int>(answer.size()));
          std::uint8_t byte;
          ::recv(c, &byte, 1, 0);  // keep the connection until the client is done
        }) {
    EXPECT_EQ(TQS_connect_to_valmon("localhost", listener.instance().c_str(), &socket), 0);
    char text[] = "client";
    char* texts[3] = {text, text, text};
    req4io request{7, {texts[0], texts[1], texts[2]}, 0, {text, text}, 90100};
    EXPECT_EQ(TQS_send_xdr_request(socket, &request), 0);
  }
  // Closing the client side first ends the recv in the handler. The listener member is destroyed
  // after this body, and its join would otherwise wait for that recv.
  ~Exchange() { ::close(socket); }
  // The bytes that follow what the client read.
  std::vector<std::uint8_t> rest(std::size_t n) const {
    // Ask only for bytes the answer still holds: the handler keeps the connection open, so a
    // longer read would block instead of failing.
    std::vector<std::uint8_t> out(n);
    EXPECT_EQ(CH_readn(socket, out.data(), static_cast<int>(n)), static_cast<int>(n));
    return out;
  }
  TestListener listener;
  int socket = -1;
};

TEST(Listener, RepliesRefusalsAndOlderListeners) {
  const std::vector<std::uint8_t> trailer = {'T', 'A', 'I', 'L'};
  auto with_trailer = [&](std::vector<std::uint8_t> v) {
    v.insert(v.end(), trailer.begin(), trailer.end());
    return v;
  };
  open_res full{};
  full.status = -20;
  full.ids[0] = 3, full.values[4] = 9, full.error_code = -20, full.dbms_error = 942;
  // Only 511 bytes are set, so the zero from the initialization stays behind them as terminator.
  std::memset(full.message, 'm', 511);
  std::memset(full.message2, 'n', 511);
  open_res old_dbms = full;
  old_dbms.status = TQ_DBMS_ERROR;

  {
    SCOPED_TRACE("refusal");
    // A bare word of 1 is a refusal and not the length of a one-byte body. The trailer behind it
    // must still be unread afterwards.
    Exchange e(with_trailer(be32(1)));
    open_res reply{};
    EXPECT_EQ(TQS_retrieve_xdr_result(e.socket, &reply), TQ_REFUSED);
    EXPECT_EQ(e.rest(4), trailer) << "read past the refusal";
  }
  {
    SCOPED_TRACE("largest reply");
    const auto frame = encode_reply(full, false);
    // The encoded body fills the client's reply room exactly, so this is the upper edge that must
    // still be accepted.
    ASSERT_EQ(frame.size(), 4 + vek::listener::kReplyRoom);
    Exchange e(frame);
    open_res reply{};
    ASSERT_EQ(TQS_retrieve_xdr_result(e.socket, &reply), 0);
    EXPECT_EQ(reply.status, -20);
    EXPECT_EQ(reply.dbms_error, 942);
    EXPECT_EQ(std::string(reply.message), std::string(511, 'm'));
    EXPECT_EQ(std::string(reply.message2), std::string(511, 'n'));
  }
  {
    SCOPED_TRACE("length above the largest reply");
    // The length word alone must decide: the whole body is sent as announced, yet its first bytes
    // have to be still waiting on the socket.
    std::vector<std::uint8_t> frame = be32(1077);
    frame.resize(4 + 1077, 0);
    Exchange e(frame);
    open_res reply{};
    EXPECT_EQ(TQS_retrieve_xdr_result(e.socket, &reply), TQ_NET_FAILURE);
    EXPECT_EQ(e.rest(4), std::vector<std::uint8_t>(4, 0)) << "the body was read";
  }
  // The older form carries no error code, DBMS error or messages, so the client derives them. The
  // error code becomes the status. DBMS error and message are cleared, except for TQ_DBMS_ERROR,
  // where the caller's earlier values stay: with 12 and "kept" set beforehand, status -20 gives 0
  // and "", while TQ_DBMS_ERROR leaves 12 and "kept".
  for (const open_res& sent : {full, old_dbms}) {
    SCOPED_TRACE(sent.status);
    const auto frame = encode_reply(sent, true);
    ASSERT_EQ(frame.size(), 4U + 36U);
    Exchange e(frame);
    open_res reply{};
    reply.dbms_error = 12;
    std::strcpy(reply.message, "kept");
    ASSERT_EQ(TQS_retrieve_xdr_result(e.socket, &reply), 0);
    EXPECT_EQ(reply.status, sent.status);
    EXPECT_EQ(reply.error_code, sent.status);
    EXPECT_EQ(reply.ids[0], 3);
    EXPECT_EQ(reply.values[4], 9);
    const bool dbms = sent.status == TQ_DBMS_ERROR;
    EXPECT_EQ(reply.dbms_error, dbms ? 12 : 0);
    EXPECT_STREQ(reply.message, dbms ? "kept" : "");
  }
  {
    SCOPED_TRACE("short body");
    // Announces 40 bytes and sends 10. A plain TestListener is used because it hangs up after the
    // handler; Exchange would hold the connection open and leave the client waiting for the other
    // 30.
    std::vector<std::uint8_t> frame = be32(40);
    frame.resize(4 + 10, 0);
    TestListener listener([frame](int c) {
      req4io request{};
      std::vector<char> texts;
      if (read_request(c, &request, &texts)) CH_writen(c, frame.data(), static_cast<int>(frame.size()));
    });
    int s = -1;
    ASSERT_EQ(TQS_connect_to_valmon("127.0.0.1", listener.instance().c_str(), &s), 0);
    ASSERT_EQ(TQS_valmon_command(s, 5), 0);
    open_res reply{};
    EXPECT_EQ(TQS_retrieve_xdr_result(s, &reply), TQ_NET_FAILURE);
    ::close(s);
  }
}

TEST(Listener, LargestRequestArrivesWholeAndALongerTextIsNotSent) {
  std::string seen[5];
  std::int32_t release = 0;
  TestListener listener([&](int c) {
    req4io request{};
    std::vector<char> texts;
    if (!read_request(c, &request, &texts)) return;
    for (int k = 0; k < 3; ++k) seen[k] = request.texts[k];
    seen[3] = request.user.first, seen[4] = request.user.second;
    release = request.release;
    // Sent only after the captured variables are filled, so once the client has read this byte it
    // can compare them.
    CH_writen(c, "k", 1);
  });
  std::string longest(XDR_REQUEST_TEXT_MAX, 'x');
  std::string too_long(XDR_REQUEST_TEXT_MAX + 1, 'y');
  int s = -1;
  ASSERT_EQ(TQS_connect_to_valmon("localhost", listener.instance().c_str(), &s), 0);
  // One text is a single character too long. The good request then goes over the same connection,
  // and the listener could not decode it if any part of this one had been sent.
  req4io refused{1, {too_long.data(), longest.data(), longest.data()}, 0,
                 {longest.data(), longest.data()}, 1};
  EXPECT_EQ(TQS_send_xdr_request(s, &refused), TQ_INVALID_ARGUMENT);
  req4io request{1, {longest.data(), longest.data(), longest.data()}, 0,
                 {longest.data(), longest.data()}, 90100};
  ASSERT_EQ(TQS_send_xdr_request(s, &request), 0);
  char done = 0;
  EXPECT_EQ(CH_readn(s, &done, 1), 1) << "the listener could not read the request";
  ::close(s);
  for (const std::string& text : seen) EXPECT_EQ(text, longest);
  EXPECT_EQ(release, 90100);
}

TEST(Listener, AttemptsInstanceAndPort) {
  // The number follows C notation: 0x10 is 16 and 010 is octal 8. Zero, negative, non-numeric and
  // unset values all give 4.
  const struct {
    const char* value;
    int attempts;
  } cases[] = {{"0x10", 16}, {"010", 8}, {"12", 12}, {"0", 4}, {"abc", 4}, {"-3", 4}, {nullptr, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    ScopedEnv env("VEKATTEMPTS", c.value);
    EXPECT_EQ(vek::listener::attempts(), c.attempts);
  }
  ScopedEnv no_instance("VEKINSTANCE", nullptr);
  bool is_default = false;
  EXPECT_EQ(vek::listener::instance_name(nullptr, &is_default), "kolv_vek");
  EXPECT_TRUE(is_default);
  std::uint16_t port = 0;
  // Only the third argument differs between this call and the next: with true the default name
  // yields port 5151, with false the failed lookup is reported. The port comes back in network
  // order, hence the ntohs.
  EXPECT_EQ(vek::listener::instance_port("kolv_vek", true, true, &port), 0);
  EXPECT_EQ(ntohs(port), 5151);
  EXPECT_EQ(vek::listener::instance_port("kolv_vek", true, false, &port), TQ_SERVICE_NOT_FOUND);
  {
    ScopedEnv named("VEKINSTANCE", "port:7777");
    // An empty name counts as not given, like null, so VEKINSTANCE supplies it, and a name from
    // there is not flagged as the default.
    EXPECT_EQ(vek::listener::instance_name("", &is_default), "port:7777");
    EXPECT_FALSE(is_default);
    EXPECT_EQ(vek::listener::instance_port("port:7777", false, true, &port), 0);
    EXPECT_EQ(ntohs(port), 7777);
  }
  int s = -1;
  EXPECT_EQ(TQS_connect_to_valmon("localhost", "no_such_vek_instance", &s), TQ_SERVICE_NOT_FOUND);
}

TEST(Listener, AddressesAndConnectionErrors) {
  sockaddr_in address{};
  int length = 0;
  // The port goes in already in network order and is stored as it is.
  ASSERT_EQ(TQS_make_inet_socket_addr(htons(5151), "127.0.0.1", &address, &length), 0);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohs(address.sin_port), 5151);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0x7F000001U);
  {
    ScopedEnv env("VEKNOIPTEST", nullptr);
    EXPECT_EQ(TQS_make_inet_socket_addr(htons(1), "127.0.0.2", &address, &length),
              TQ_SERVER_NOT_FOUND);
    // The .invalid domain is reserved and has no hosts, so this lookup fails on any network.
    EXPECT_EQ(TQS_make_inet_socket_addr(htons(1), "no-such-host.invalid", &address, &length),
              TQ_SERVER_NOT_FOUND);
  }
  {
    ScopedEnv env("VEKNOIPTEST", "1");
    ASSERT_EQ(TQS_make_inet_socket_addr(htons(1), "127.0.0.2", &address, &length), 0);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0x7F000002U);
  }
  // A refusal ends at once whatever the attempts.
  ScopedEnv attempts("VEKATTEMPTS", "0x10");
  int s = -1;
  EXPECT_EQ(TQS_connect_to_valmon("localhost", closed_port().c_str(), &s), TQ_SERVER_NOT_RUNNING);
  EXPECT_EQ(TQS_ping_valmon("localhost", closed_port().c_str()), TQ_SERVER_NOT_RUNNING);
}

TEST(Listener, PingSendsAnAdministrativeRequest) {
  req4io seen{};
  std::vector<char> texts;
  std::int32_t command = -7;
  bool framed = false;
  std::promise<void> served;
  // Declared after everything the handler captures, so it is destroyed first and its thread has
  // ended before those variables go.
  TestListener listener([&](int c) {
    framed = read_request(c, &seen, &texts);
    // The command is not part of the request frame; it follows on the same connection.
    if (framed) TQS_get_admin_command(c, &command);
    served.set_value();
  });
  ASSERT_EQ(TQS_ping_valmon("localhost", listener.instance().c_str()), 0);
  // The handler sends no answer, so the ping may return before the request has been read. The
  // captured values may be looked at only after this wait.
  served.get_future().wait();
  ASSERT_TRUE(framed);
  // An id of -1 and the administrative release, with all texts empty, set this apart from an
  // ordinary request.
  EXPECT_EQ(seen.request_id, -1);
  EXPECT_EQ(seen.release, TQS_ADMIN_RELEASE);
  EXPECT_EQ(seen.flags, 0);
  EXPECT_STREQ(seen.texts[0], "");
  EXPECT_STREQ(seen.user.second, "");
  EXPECT_EQ(command, TQS_ADMIN_PING);
}

// The remote start reaches another machine's listener through the probe and command 606.
TEST(Listener, RemoteStartThroughTheListener) {
  ScopedEnv noip("VEKNOIPTEST", "1");
  std::string password;
  std::int32_t command = -1;
  TestListener listener(
      [&](int c) {
        req4io request{};
        std::vector<char> texts;
        // The order on the wire is request frame, command, scrambled password, then the result
        // going back. A connection that brings no complete request and command is dropped without
        // an answer.
        if (!read_request(c, &request, &texts) || TQS_get_admin_command(c, &command) != 0) return;
        int socket = c;
        XDR_STREAM* stream = XDR_create(&socket, 256, 256);
        // Starts as null because the read allocates the string; the free below is harmless if
        // nothing was read.
        char* scrambled = nullptr;
        if (XDR_read_dynamic_string(stream, &scrambled) == 0 && scrambled != nullptr) {
          std::array<char, 200> clear{};
          if (TQS_string_net2mem(scrambled, clear.data(), nullptr) >= 0) password = clear.data();
        }
        std::free(scrambled);
        // This number comes back as the return value of TQS_start_valmon_remote. The password is
        // stored before it is sent, so the test can compare it as soon as the call returns.
        XDR_write_long(stream, 17);
        XDR_flush(stream);
        XDR_destroy(stream, 0);
      },
      "127.0.0.2");
  EXPECT_EQ(TQS_start_valmon_remote("127.0.0.2", listener.instance().c_str(), "s3cret pass"), 17);
  EXPECT_EQ(command, TQS_ADMIN_START);
  EXPECT_EQ(password, "s3cret pass");
  // Nothing listens: the probe's datagram is refused in the first round.
  EXPECT_EQ(TQS_start_valmon_remote("127.0.0.2", closed_port("127.0.0.2").c_str(), "x"),
            TQ_SERVER_NOT_RUNNING);
  EXPECT_EQ(TQS_start_valmon_remote("127.0.0.2", "port:1", std::string(134, 'p').c_str()),
            TQ_INVALID_ARGUMENT);
}

TEST(Listener, LocalStartChecksTheInstallation) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("vek_listener_" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "bin");
  // With VEKHOME removed, a null home has nothing to fall back on.
  ScopedEnv no_home("VEKHOME", nullptr);
  EXPECT_EQ(TQS_start_valmon(nullptr, "pw", nullptr), TQ_INVALID_HOME);
  EXPECT_EQ(TQS_start_valmon((home / "missing").c_str(), "pw", nullptr), TQ_INVALID_HOME);
  // The home and its bin directory exist now, so the answer changes from a bad home to a missing
  // program.
  EXPECT_EQ(TQS_start_valmon(home.c_str(), "pw", nullptr), TQ_NO_LISTENER_PROGRAM);
  std::filesystem::create_directories(home / "bin" / "valmond");  // a directory is no program
  EXPECT_EQ(TQS_start_valmon(home.c_str(), "pw", nullptr), TQ_NO_LISTENER_PROGRAM);
  // valmond is still a directory here, yet the result is no longer TQ_NO_LISTENER_PROGRAM: the
  // lengths of the password and the service name are judged before the program.
  EXPECT_EQ(TQS_start_valmon(home.c_str(), std::string(126, 'p').c_str(), "svc"),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_start_valmon(home.c_str(), "pw", std::string(36, 's').c_str()),
            TQ_INVALID_ARGUMENT);
  std::filesystem::remove_all(home);
}

TEST(Listener, InheritableSocketReplacesTheOldHandle) {
  // SOCK_CLOEXEC would close the descriptor in a started program; the call has to hand back one
  // without that flag.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  const int old = s;
  ASSERT_EQ(TQS_make_socket_inheritable(&s), 0);
  // The call replaces the descriptor and closes the old one, so a caller must drop any copy of the
  // old number. The old number is tested before anything else is opened, since the system would
  // reuse it.
  EXPECT_NE(s, old);
  EXPECT_EQ(::fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(old, F_GETFD), -1);
  ::close(s);
  int bad = -1;
  EXPECT_EQ(TQS_make_socket_inheritable(&bad), TQ_NET_FAILURE);
  // On failure the caller's variable keeps its value.
  EXPECT_EQ(bad, -1);
}

}  // namespace
}  // namespace vek::test

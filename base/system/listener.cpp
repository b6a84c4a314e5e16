// The client side of the listener handshake and of the administrative requests, the local
// and remote start of the listener's service with the remote host probe, and inheritable
// sockets. What the listener does with a request lies outside this file.
#include "base/system/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/xdr_internal.h"
#include "vek/channel.h"
#include "vek/etc_files.h"
#include "vek/tqs_host.h"
#include "vek/tqs_instance.h"
#include "vek/tqs_listener.h"
#include "vek/tqs_password.h"
#include "vek/vek_codes.h"
#include "vek/xdr_stream.h"

namespace vek::listener {
namespace {

// Turns an instance name and a host into a connected listener socket, exchanges length-prefixed
// XDR frames over it, and starts the listener's service here or on another host. The name gives a
// port, port and host give an address, and connect_tries makes the socket, which then belongs to
// the caller. An administrative request is a blank request frame followed by a bare command word.
// The remote start goes to the host's service manager first; only when that reports the host
// unreachable does it probe the host and send the start command itself.
constexpr const char* kDefaultInstance = "kolv_vek";
constexpr std::uint16_t kDefaultPort = 5151;
constexpr int kDefaultAttempts = 4;
constexpr int kProbeRounds = 8;
constexpr std::size_t kServiceNameMax = 35;
constexpr std::size_t kProgramPathMax = 511;
// The scrambled form is 10 characters longer and needs its terminator.
constexpr std::size_t kLocalPasswordMax = 136 - 11;
// A password of 133 characters, the 10 added ones and the terminator fill the 144 bytes that
// remote_start scrambles into. The local bound works the same way: 125 + 11 = 136.
constexpr std::size_t kRemotePasswordMax = 144 - 11;

// The largest bodies the records encode to: a request whose texts all have their bound, a
// reply whose messages both have theirs.
constexpr std::size_t kText = 4 + XDR_REQUEST_TEXT_MAX;
// The assertion below holds when kText is 260: 4 + 780 + 4 + 520 + 4 = 1312. Changing the text
// bound in the XDR header therefore stops the build here until the sum is checked again.
constexpr std::size_t kRequestRoom = 4 + 3 * kText + 4 + 2 * kText + 4;
constexpr std::size_t kRequestExtRoom =
    4 + 4 * kText + 4 + XDR_REQUEST_EXT_TEXT_MAX + 3 * 4 + 2 * kText + 4;
// 1024 is a multiple of four, so a text of full length needs no XDR padding beyond its 4-byte
// count.
constexpr std::size_t kStringRoom = 4 + 1024;
static_assert(kRequestRoom == 1312);
static_assert(kReplyRoom == 1076);

void report(const char* step, int error) {
  std::fprintf(stderr, "%s: errno = %d\n", step, error);
}

// Takes the descriptor by reference and sets it to -1, so a second call on the same variable does
// nothing.
void close_socket(int& s) {
  if (s >= 0) ::close(s);
  s = -1;
}

// Encodes into memory first, leaving four bytes free at the front, and touches the socket only
// once the record is known to fit. A failed encode thus sends nothing and the connection stays in
// step. The room must cover the largest body the encoder can produce.
template <typename Encode>
int send_frame(int socket, std::size_t room, Encode encode) {
  // The length word and the body leave in one write.
  std::vector<char> frame(4 + room);
  XDR x;
  xdrmem_create(&x, frame.data() + 4, static_cast<u_int>(room), XDR_ENCODE);
  const bool ok = encode(&x) != 0;
  const auto length = static_cast<std::int32_t>(xdr_getpos(&x));
  xdr_destroy(&x);
  // A record beyond its bounds cannot be encoded.
  if (!ok) return TQ_INVALID_ARGUMENT;
  // The word counts the body alone, not itself: a body of 1312 bytes leaves as 1316.
  const std::uint32_t word = htonl(static_cast<std::uint32_t>(length));
  std::memcpy(frame.data(), &word, 4);
  if (CH_writen(socket, frame.data(), 4 + length) != 4 + length) return TQ_NET_FAILURE;
  return 0;
}

// The result lies between 1 and 32767, so connect_tries makes at least one try. "0x10" gives 16
// and "010" gives 8; "abc" reads as 0 and gives 4; "99999" is cut to 32767. A number too large for
// a long sets errno, which is why errno is cleared first, and gives 4 as well.
int attempts_setting() {
  const char* text = std::getenv("VEKATTEMPTS");
  if (text == nullptr) return kDefaultAttempts;
  errno = 0;
  const long value = std::strtol(text, nullptr, 0);  // 0x.. hexadecimal, 0.. octal
  if (errno != 0 || value <= 0) return kDefaultAttempts;
  return static_cast<int>(std::min<long>(value, INT16_MAX));
}

// Connects with up to attempts tries: -101 at once for a refusal or reset, time-outs and
// interruptions are tried again.
int connect_tries(const sockaddr_in& address, int attempts, int* out) {
  int error = 0;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Each try gets a new socket, because the state of one whose connect failed is not specified.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      report("SOCKET", errno);
      return TQ_NET_FAILURE;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // Requests and replies are small and each waits for the other: none may sit in the
      // kernel waiting for an acknowledgement.
      const int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      *out = s;
      return 0;
    }
    // Saved before the close, which may set errno itself.
    error = errno;
    close_socket(s);
    switch (error) {
      case ECONNREFUSED:
      case ECONNRESET:
        return TQ_SERVER_NOT_RUNNING;
      case ETIMEDOUT:
        if (attempt == attempts) {
          report("CONNECT", error);
          return TQ_FAILURE;
        }
        continue;
      case EINTR:
        continue;
      default:
        report("CONNECT", error);
        return TQ_FAILURE;
    }
  }
  // Reached when the last try was interrupted; a time-out on the last try has already returned
  // inside the loop.
  report("CONNECT", error);
  return TQ_FAILURE;
}

// The errors of a probe datagram that say the host is up but nothing answers there.
bool unreachable(int error) {
  return error == EADDRNOTAVAIL || error == ENETUNREACH || error == ECONNRESET ||
         error == ECONNREFUSED || error == EHOSTUNREACH;
}

// Closes both sockets on every way out of probe. The TCP socket handed to the caller is not kept
// here.
struct ProbeSockets {
  int udp = -1;
  int icmp = -1;
  ~ProbeSockets() {
    close_socket(udp);
    close_socket(icmp);
  }
};

// An ICMP "destination unreachable" quoting a UDP datagram to port (network order).
bool port_unreachable(const std::uint8_t* packet, ssize_t n, std::uint16_t port) {
  if (n < 1) return false;
  // A raw IPv4 socket delivers the IP header too, and its length stands in the low four bits of
  // the first byte, in units of four bytes: 0x45 gives 20.
  const ssize_t header = (packet[0] & 0x0F) * 4;
  const ssize_t rest = n - header;
  // 36 bytes are the 8 of the ICMP header, a quoted IP header of at least 20, and the first 8
  // bytes of the quoted datagram.
  if (header < 20 || rest < 36) return false;
  const std::uint8_t* icmp = packet + header;
  if (icmp[0] != 3) return false;
  const std::uint8_t* quoted = icmp + 8;
  if (quoted[9] != IPPROTO_UDP) return false;
  const ssize_t quoted_header = (quoted[0] & 0x0F) * 4;
  // The quoted header may carry options, so the port's position is checked again. With 20 bytes
  // the port ends at 32, within the 36 already assured; with 60 bytes the test asks for 8 + 60 + 4
  // = 72.
  if (quoted_header < 20 || 8 + quoted_header + 4 > rest) return false;
  std::uint16_t destination;
  // The destination port is the second 16-bit field of the UDP header. Both sides of the
  // comparison stay in network order, so nothing is converted.
  std::memcpy(&destination, quoted + quoted_header + 2, 2);
  return destination == port;
}

// Waits for a listener on address to come up, or for the host to say that nothing listens
// there. 0 with the connected socket; -101; -1; -10.
int probe(const sockaddr_in& address, int* out) {
  // Each round tries TCP first, then sends a datagram and waits for a sign from the host. An ICMP
  // error for that datagram means that nothing listens there and ends the probe early; silence
  // leads to the next round with a longer wait.
  ProbeSockets p;
  for (;;) {
    p.udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (p.udp >= 0) break;
    if (errno != EINTR) {
      report("SOCKET[UDP]", errno);
      return TQ_NET_FAILURE;
    }
  }
  // Connecting a UDP socket sends nothing. It fixes the peer, and it lets the kernel hand ICMP
  // errors back through later send and recv calls, which the unreachable() tests below depend on.
  while (::connect(p.udp, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) {
      report("CONNECT[UDP]", errno);
      return TQ_NET_FAILURE;
    }
  }
  // Raw ICMP needs the right to open raw sockets; without it the probe runs on UDP alone.
  p.icmp = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (p.icmp >= 0) {
    sockaddr_in host = address;
    // ICMP has no ports; connecting the raw socket limits what it receives to messages from this
    // host.
    host.sin_port = 0;
    if (::connect(p.icmp, reinterpret_cast<const sockaddr*>(&host), sizeof host) != 0) {
      report("CONNECT[ICMP]", errno);
      return TQ_NET_FAILURE;
    }
  }
  const int attempts = attempts_setting();
  // The wait grows by the round number: 1, 3, 6, 10, 15, 21, 28 and 36 seconds, so eight silent
  // rounds poll for 120 seconds in all, besides the time spent connecting.
  int wait_seconds = 0;
  for (int round = 1; round <= kProbeRounds;) {
    const int rc = connect_tries(address, attempts, out);
    if (rc == 0) return 0;
    // A time-out or an unexpected connect error ends the probe. A refusal does not: the listener
    // may still be coming up, so the datagram is sent and the round goes on.
    if (rc == TQ_FAILURE) return TQ_FAILURE;
    static const char kGo[4] = {'G', 'o', '!', '\0'};
    if (::send(p.udp, kGo, sizeof kGo, MSG_NOSIGNAL) < 0) {
      if (errno == EINTR) continue;
      // An earlier datagram's error can come back here instead of at the receive.
      if (unreachable(errno)) return TQ_SERVER_NOT_RUNNING;
      report("SEND", errno);
      return TQ_NET_FAILURE;
    }
    wait_seconds += round;
    pollfd fds[2] = {{p.udp, POLLIN, 0}, {p.icmp, POLLIN, 0}};
    // Without the raw socket only the first entry is passed, so the -1 in the second is not looked
    // at.
    const int ready = ::poll(fds, p.icmp >= 0 ? 2 : 1, wait_seconds * 1000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      report("SELECT", errno);
      return TQ_NET_FAILURE;
    }
    if (ready == 0) {
      ++round;
      continue;
    }
    if (p.icmp >= 0 && (fds[1].revents & POLLIN) != 0) {
      // Enough for the longest headers port_unreachable looks through: 60 + 8 + 60 + 4 = 132
      // bytes. What lies beyond 256 is dropped.
      std::uint8_t packet[256];
      const ssize_t n = ::recv(p.icmp, packet, sizeof packet, 0);
      if (n < 0) {
        ++round;
        continue;
      }
      if (port_unreachable(packet, n, address.sin_port)) return TQ_SERVER_NOT_RUNNING;
      continue;  // another host's or another kind of message: the round again
    }
    std::uint8_t byte;
    // An ICMP error also makes the UDP socket ready, and this call is what fetches it. This is how
    // a closed port is noticed when there is no raw socket.
    if (::recv(p.udp, &byte, 1, 0) < 0) {
      if (errno == EINTR) continue;
      if (unreachable(errno)) return TQ_SERVER_NOT_RUNNING;
      report("RECV", errno);
      return TQ_NET_FAILURE;
    }
    // Something answered on UDP. The content does not matter; the next round tries TCP again
    // without waiting.
    ++round;
  }
  return TQ_SERVER_NOT_RUNNING;
}

// Command 606 on a connected listener socket: the scrambled password through an XDR record
// stream, then the listener's result.
int remote_start(int& socket, const char* host, const char* instance, const char* password) {
  // Takes over the socket and closes it on every path. The password must already be within
  // kRemotePasswordMax, as TQS_start_valmon_remote checks, since the scrambled text has to fit the
  // array.
  XDR_STREAM* stream = XDR_create(&socket, 256, 256);
  if (stream == nullptr) {
    close_socket(socket);
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  int result = 0;
  std::array<char, kRemotePasswordMax + 11> scrambled{};
  // The request frame and command word go straight to the socket and must precede the password,
  // which is the first thing to pass through the stream.
  if (TQS_valmon_command(socket, TQS_ADMIN_START) != 0) {
    result = TQ_NET_FAILURE;
  } else if (TQS_string_mem2net(password != nullptr ? password : "", scrambled.data()) < 0) {
    result = TQ_CLIENT_OUT_OF_MEMORY;
  } else if (XDR_write_dynamic_string(stream, scrambled.data()) != 0 || XDR_flush(stream) != 0) {
    result = TQ_REFUSED;
  } else if (XDR_read_long(stream, &result) != 0) {
    // A listener that does not know the command closes the connection.
    result = TQS_ping_valmon(host, instance) == 0 ? TQ_REFUSED : TQ_NET_FAILURE;
  }
  std::fill(scrambled.begin(), scrambled.end(), '\0');
  XDR_destroy(stream, 0);
  close_socket(socket);
  return result;
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The flag compares the final name, so "kolv_vek" given as the argument or in the environment
// counts as the default just as a missing name does.
std::string instance_name(const char* instance, bool* is_default) {
  const char* env = std::getenv("VEKINSTANCE");
  std::string name = instance != nullptr && instance[0] != '\0' ? instance
                     : env != nullptr && env[0] != '\0'         ? env
                                                                 : kDefaultInstance;
  *is_default = name == kDefaultInstance;
  return name;
}

int instance_port(const std::string& name, bool is_default, bool default_port,
                  std::uint16_t* port) {
  servent entry{};
  // The services entry is asked first, even for the default name, so an entry for "kolv_vek"
  // overrides 5151. Its s_port is already in network order.
  const servent* found = TQS_GetServByName(name.c_str(), "tcp", &entry, nullptr);
  if (found != nullptr) {
    *port = static_cast<std::uint16_t>(found->s_port);
    return 0;
  }
  if (is_default && default_port) {
    *port = htons(kDefaultPort);
    return 0;
  }
  return TQ_SERVICE_NOT_FOUND;
}

int attempts() { return attempts_setting(); }

}  // namespace vek::listener

using vek::listener::close_socket;
using vek::listener::report;

extern "C" {

int TQS_make_inet_socket_addr(uint16_t port, const char* host, struct sockaddr_in* address,
                              int* address_length) {
  if (host == nullptr || address == nullptr || address_length == nullptr) return TQ_NULL_ARGUMENT;
  in_addr dotted{};
  const hostent* entry = nullptr;
  // With VEKNOIPTEST set to anything, even an empty text, a dotted address is looked up as a name.
  if (std::getenv("VEKNOIPTEST") != nullptr || inet_aton(host, &dotted) == 0) {
    entry = TQS_GetHostByName(host, nullptr, nullptr);
  } else {
    // A dotted address still goes through a lookup, and the address used below is the first one of
    // the entry found, not the parsed one.
    entry = TQS_GetHostByAddr(reinterpret_cast<const char*>(&dotted.s_addr), nullptr, nullptr);
  }
  // Only an IPv4 entry passes, which makes its first address the four bytes copied below. The
  // outputs are not written before this check.
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list == nullptr ||
      entry->h_addr_list[0] == nullptr) {
    return TQ_SERVER_NOT_FOUND;
  }
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = port;
  std::memcpy(&address->sin_addr, entry->h_addr_list[0], sizeof address->sin_addr);
  *address_length = static_cast<int>(sizeof(sockaddr_in));
  return 0;
}

// The port is settled before the host is looked up, so an unknown service is reported even if the
// host is unknown too. On 0 the caller owns the socket; on failure *socket is not written.
int TQS_connect_to_valmon(const char* host, const char* instance, int* socket) {
  if (socket == nullptr) return TQ_NULL_ARGUMENT;
  bool is_default = false;
  const std::string name = vek::listener::instance_name(instance, &is_default);
  const int attempts = vek::listener::attempts();
  std::uint16_t port = 0;
  if (const int rc = vek::listener::instance_port(name, is_default, true, &port); rc != 0) {
    return rc;
  }
  sockaddr_in address{};
  int length = 0;
  if (const int rc = TQS_make_inet_socket_addr(port, host, &address, &length); rc != 0) return rc;
  return vek::listener::connect_tries(address, attempts, socket);
}

int TQS_send_xdr_request(int socket, req4io* request) {
  if (request == nullptr) return TQ_NULL_ARGUMENT;
  return vek::listener::send_frame(socket, vek::listener::kRequestRoom,
                                   [&](XDR* x) { return xdr_req4io(x, request); });
}

int TQS_send_xdr_request_ext(int socket, req4io_ext* request) {
  if (request == nullptr) return TQ_NULL_ARGUMENT;
  return vek::listener::send_frame(socket, vek::listener::kRequestExtRoom,
                                   [&](XDR* x) { return xdr_req4io_ext(x, request); });
}

int TQS_send_xdr_string(int socket, char** text) {
  if (text == nullptr) return TQ_NULL_ARGUMENT;
  return vek::listener::send_frame(socket, vek::listener::kStringRoom, [&](XDR* x) {
    // The bound must stay equal to the one in kStringRoom, which sizes the buffer.
    return vek::xdr::text_string(x, text, 1024);
  });
}

int TQS_retrieve_xdr_result(int socket, open_res* reply) {
  if (reply == nullptr) return TQ_NULL_ARGUMENT;
  std::uint32_t word = 0;
  if (CH_readn(socket, &word, 4) != 4) return TQ_NET_FAILURE;
  const auto length = static_cast<std::int32_t>(ntohl(word));
  // XDR bodies are multiples of four bytes long, so a length of 1 cannot announce a record. It
  // stands for a refusal, and no body is read after it.
  if (length == 1) return TQ_REFUSED;
  // A body longer than the largest reply would leave the connection out of step.
  if (length < 0 || static_cast<std::size_t>(length) > vek::listener::kReplyRoom) {
    return TQ_NET_FAILURE;
  }
  std::array<char, vek::listener::kReplyRoom> body{};
  if (CH_readn(socket, body.data(), length) != length) return TQ_NET_FAILURE;
  // Decoding works on a copy, and *reply is assigned only after one of the two forms was read.
  open_res got = *reply;
  XDR x;
  xdrmem_create(&x, body.data(), static_cast<u_int>(length), XDR_DECODE);
  bool ok = xdr_open_res(&x, &got) != 0;
  if (!ok) {
    // An older listener sends no error fields.
    got = *reply;
    // The failed attempt may have filled some fields and moved the position, so both are put back
    // before the older form is tried on the same bytes.
    xdr_setpos(&x, 0);
    ok = xdr_open_res_old(&x, &got) != 0;
    if (ok) {
      got.error_code = got.status;
      // The copy began with whatever the caller's record held. Unless the status is a database
      // error, the error details are blanked so that old values do not pass for part of this
      // reply.
      if (got.status != TQ_DBMS_ERROR) {
        got.dbms_error = 0;
        got.message[0] = '\0';
        got.message2[0] = '\0';
      }
    }
  }
  xdr_destroy(&x);
  if (!ok) return TQ_NET_FAILURE;
  *reply = got;
  return 0;
}

// 0 means that the frame and the command word were written, not that the listener has acted on
// them. A caller that expects a result reads it afterwards, as remote_start does.
int TQS_valmon_command(int socket, int32_t command) {
  char empty[1] = {'\0'};
  req4io request{};
  request.request_id = -1;
  // All texts share one empty string, which lives until the request has been encoded.
  for (char*& text : request.texts) text = empty;
  request.flags = 0;
  request.user.first = empty;
  request.user.second = empty;
  request.release = TQS_ADMIN_RELEASE;
  if (const int rc = TQS_send_xdr_request(socket, &request); rc != 0) return rc;
  const std::uint32_t word = htonl(static_cast<std::uint32_t>(command));
  return CH_writen(socket, &word, 4) == 4 ? 0 : TQ_NET_FAILURE;
}

// Reads the word that TQS_valmon_command writes after its request frame, so the frame must have
// been taken off the socket before this call.
int TQS_get_admin_command(int socket, int32_t* command) {
  if (command == nullptr) return TQ_NULL_ARGUMENT;
  std::uint32_t word = 0;
  if (CH_readn(socket, &word, 4) != 4) return TQ_NET_FAILURE;
  *command = static_cast<std::int32_t>(ntohl(word));
  return 0;
}

// Succeeds once the connection stands and the command is written; no answer is awaited. Connect
// errors such as -101 are passed on.
int TQS_ping_valmon(const char* host, const char* instance) {
  int s = -1;
  if (const int rc = TQS_connect_to_valmon(host, instance, &s); rc != 0) return rc;
  const int rc = TQS_valmon_command(s, TQS_ADMIN_PING);
  close_socket(s);
  return rc;
}

int TQS_start_valmon(const char* home, const char* password, const char* service) {
  const char* env_home = std::getenv("VEKHOME");
  // May be null. That is an error only when no service is named, since the program check below is
  // then the one that needs a directory.
  const char* directory = home != nullptr && home[0] != '\0' ? home : env_home;
  if (password != nullptr && std::strlen(password) > vek::listener::kLocalPasswordMax) {
    return TQ_INVALID_ARGUMENT;
  }
  if (service == nullptr || service[0] == '\0') {
    if (directory == nullptr || !vek::listener::is_directory(directory)) return TQ_INVALID_HOME;
    const std::string program = std::string(directory) + "/bin/valmond";
    if (program.size() > vek::listener::kProgramPathMax) return TQ_INVALID_ARGUMENT;
    if (!vek::listener::is_regular_file(program)) return TQ_NO_LISTENER_PROGRAM;
  }
  if (password != nullptr) {
    // Only a check here: the service start scrambles the password itself.
    std::array<char, vek::listener::kLocalPasswordMax + 11> scrambled{};
    const int rc = TQS_string_mem2net(password, scrambled.data());
    std::fill(scrambled.begin(), scrambled.end(), '\0');
    if (rc < 0) return rc;
  }
  char from_file[ETC_SERVICE_NAME_SIZE] = {};
  std::string name;
  // The name comes from the argument, else from the service file under the home directory, else it
  // is "kolv_vek". The length check below covers all three.
  if (service != nullptr && service[0] != '\0') {
    name = service;
  } else if (directory != nullptr && Etc_service_get(directory, from_file) == 0) {
    name = from_file;
  } else {
    name = vek::listener::kDefaultInstance;
  }
  if (name.size() > vek::listener::kServiceNameMax) return TQ_INVALID_ARGUMENT;
  const int rc = TQS_start_service(nullptr, name.c_str(), directory, password);
  if (rc != 0) {
    // A positive result is printed as the error number; for a negative one errno is printed
    // instead. The caller gets TQ_FAILURE either way.
    std::fprintf(stderr, "Error starting %s service(%d)\n", name.c_str(), rc > 0 ? rc : errno);
    return TQ_FAILURE;
  }
  return 0;
}

int TQS_start_valmon_remote(const char* host, const char* instance, const char* password) {
  if (host == nullptr) return TQ_NULL_ARGUMENT;
  if (password != nullptr && std::strlen(password) > vek::listener::kRemotePasswordMax) {
    return TQ_INVALID_ARGUMENT;
  }
  bool is_default = false;
  const std::string name = vek::listener::instance_name(instance, &is_default);
  const int started = TQS_start_service(host, name.c_str(), nullptr, password);
  // Only EHOSTUNREACH goes on to the probe. The other results are final, and a listener that
  // already runs keeps its own code so that callers can tell it from a failure.
  switch (started) {
    case 0:
      return 0;
    case TQ_INSTANCE_ALREADY_RUNNING:
      return TQ_INSTANCE_ALREADY_RUNNING;
    case EACCES:
      std::fprintf(stderr, "Error: Access denied when starting %s instance on %s.\n", name.c_str(),
                   host);
      return TQ_FAILURE;
    case ENOENT:
      std::fprintf(stderr, "Error: Service %s doesn't exist on %s.\n", name.c_str(), host);
      return TQ_FAILURE;
    case EHOSTUNREACH:
      break;  // the host's service manager cannot be reached: probe the host
    default:
      std::fprintf(stderr, "Error starting %s service on %s (%d)\n", name.c_str(), host, started);
      return TQ_FAILURE;
  }
  std::uint16_t port = 0;
  // Unlike TQS_connect_to_valmon, this does not fall back to 5151: even the default name needs a
  // services entry here, or -102 is returned.
  if (const int rc = vek::listener::instance_port(name, is_default, false, &port); rc != 0) {
    return rc;
  }
  sockaddr_in address{};
  int length = 0;
  if (const int rc = TQS_make_inet_socket_addr(port, host, &address, &length); rc != 0) return rc;
  int s = -1;
  if (const int rc = vek::listener::probe(address, &s); rc != 0) return rc;
  // Passes the resolved name, so that the ping after a failed read asks for the same instance. The
  // socket is closed there.
  return vek::listener::remote_start(s, host, name.c_str(), password);
}

// The descriptor number changes, because the old one is still open when the duplicate is made;
// copies of the old number must not be used afterwards. If duplicating fails, the original stays
// open and *socket keeps its value.
int TQS_make_socket_inheritable(int* socket) {
  if (socket == nullptr) return TQ_NULL_ARGUMENT;
  // A plain duplicate does not close on exec.
  const int duplicate = ::fcntl(*socket, F_DUPFD, 0);
  if (duplicate < 0) return TQ_NET_FAILURE;
  ::close(*socket);
  *socket = duplicate;
  return 0;
}

}  // extern "C"

// The listener's handshake: request frames, refusals, ping and the start command.
#include "outside/hosts/valmond_lib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rpc/xdr.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "outside/hosts/valmond_admin.h"
#include "outside/win32/win32.h"
#include "vek/channel.h"
#include "vek/lo_pipes.h"
#include "vek/subprograms.h"
#include "vek/tqs_listener.h"
#include "vek/vek_codes.h"
#include "vek/xdr_stream.h"

namespace vek::hosts {
namespace {

// The largest request body: every text at its bound.
constexpr std::int32_t kText = 4 + XDR_REQUEST_TEXT_MAX;
constexpr std::int32_t kRequestRoom = 4 + 3 * kText + 4 + 2 * kText + 4;

int refuse(int socket) {
  const std::uint32_t one = htonl(1);
  CH_writen(socket, &one, 4);
  return TQ_REFUSED;
}

using Clock = std::chrono::steady_clock;

// Reads n bytes before the deadline, giving up when the stop flag is set: 0 or -10.
int read_within(int socket, void* buffer, std::size_t n, Clock::time_point deadline,
                const std::atomic<bool>* stop) {
  auto* at = static_cast<char*>(buffer);
  while (n > 0) {
    if (stop != nullptr && stop->load()) return TQ_NET_FAILURE;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return TQ_NET_FAILURE;
    pollfd fd{socket, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (ready < 0 && errno != EINTR) return TQ_NET_FAILURE;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(socket, at, n, MSG_DONTWAIT);
    if (got == 0) return TQ_NET_FAILURE;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return TQ_NET_FAILURE;
    }
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return 0;
}

Clock::time_point deadline_of(const FrameWait& wait) {
  return Clock::now() + std::chrono::milliseconds(wait.timeout_ms > 0 ? wait.timeout_ms : 10000);
}

// Every blocking read of an administrative exchange ends within the wait as well.
void limit_reads(int socket, int timeout_ms) {
  timeval t{};
  t.tv_sec = timeout_ms / 1000;
  t.tv_usec = (timeout_ms % 1000) * 1000;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

bool loopback(const sockaddr_in& peer) {
  return (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

// Command 606: the instance runs already, since this listener answers. The password is read
// as the exchange requires, wiped and never shown.
int answer_start(int socket) {
  int fd = socket;
  XDR_STREAM* stream = XDR_create(&fd, 256, 256);
  if (stream == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  char* scrambled = nullptr;
  int rc = XDR_read_dynamic_string(stream, &scrambled);
  if (scrambled != nullptr) {
    std::memset(scrambled, 0, std::strlen(scrambled));
    std::free(scrambled);
  }
  if (rc == 0) {
    rc = XDR_write_long(stream, TQ_INSTANCE_ALREADY_RUNNING) == 0 && XDR_flush(stream) == 0
             ? 0
             : TQ_NET_FAILURE;
  } else {
    rc = TQ_NET_FAILURE;
  }
  XDR_destroy(stream, 0);
  return rc;
}

// The reply frame: the length word, then open_res.
int send_reply(int socket, open_res* reply) {
  std::array<char, 1068> body{};
  XDR x;
  xdrmem_create(&x, body.data(), static_cast<u_int>(body.size()), XDR_ENCODE);
  const bool ok = xdr_open_res(&x, reply) != 0;
  const auto length = static_cast<int>(xdr_getpos(&x));
  xdr_destroy(&x);
  if (!ok) return TQ_NET_FAILURE;
  const std::uint32_t word = htonl(static_cast<std::uint32_t>(length));
  return CH_writen(socket, &word, 4) == 4 && CH_writen(socket, body.data(), length) == length
             ? 0
             : TQ_NET_FAILURE;
}

// Texts on the pipes have at least one character: each travels behind a "=".
bool write_text(void* pipe, const char* text) {
  std::string framed = std::string("=") + text;
  const bool ok = LO_write_string(pipe, framed.c_str()) == 0;
  std::fill(framed.begin(), framed.end(), '\0');
  return ok;
}

ServerStarter* active_starter = nullptr;

}  // namespace

ServerStarter::ServerStarter(std::string service, std::string program, SM_HANDLE* shared,
                             std::FILE* reports)
    : service_(std::move(service)), program_(std::move(program)), shared_(shared),
      reports_(reports) {
  if (const char* limit = std::getenv("VEKSTARTWAIT"); limit != nullptr && std::atoi(limit) > 0)
    start_limit_ms_ = std::atoi(limit);
}

ServerStarter::~ServerStarter() {
  {
    std::lock_guard<std::mutex> guard(starting_);
    launcher_closing_ = true;
  }
  job_changed_.notify_all();
  if (launcher_.joinable()) launcher_.join();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
  if (active_starter == this) active_starter = nullptr;
}

int ServerStarter::initialize() {
  active_starter = this;
  const int rc = SubPrograms_Initialize(nullptr, service_.c_str(), &ServerStarter::on_death);
  if (rc != 0) return rc;
  initialized_ = true;
  cleaner_ = std::thread([this] { clean_up(); });
  launcher_ = std::thread([this] { launch(); });
  return 0;
}

// Called by the monitor with the child list locked: it only queues the server.
void ServerStarter::on_death(int pid, uint32_t exit_code) {
  ServerStarter* self = active_starter;
  if (self == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->ended_.emplace_back(pid, exit_code);
  }
  self->changed_.notify_all();
}

// The listener thread that drops what an ended server held in the region.
void ServerStarter::clean_up() {
  std::unique_lock<std::mutex> guard(mutex_);
  for (;;) {
    changed_.wait(guard, [this] { return closing_ || !ended_.empty(); });
    if (ended_.empty()) return;
    const auto [pid, code] = ended_.front();
    ended_.pop_front();
    guard.unlock();
    if (shared_ != nullptr && SM_shared_mutex_lock(shared_) == 0) {
      // Its locks first, then its slot: a server holds its locks under its own pid.
      SM_locks_delete_user(shared_, pid);
      SM_state_locks_delete_user(shared_, pid);
      SM_table_locks_delete_user(shared_, pid);
      SM_object_locks_delete_user(shared_, pid);
      SM_pinfo_delete(shared_, pid);
      SM_shared_mutex_unlock(shared_);
    }
    if (reports_ != nullptr) {
      std::fprintf(reports_, "valmond: server %d ended, exit %u\n", pid, code);
      std::fflush(reports_);
    }
    guard.lock();
    live_.erase(pid);
    changed_.notify_all();
  }
}

std::size_t ServerStarter::live() {
  std::lock_guard<std::mutex> guard(mutex_);
  return live_.size();
}

bool ServerStarter::start(int* socket, const ListenerRequest& request, open_res* reply) {
  Job job{socket, &request, reply};
  std::unique_lock<std::mutex> guard(starting_);
  if (!launcher_.joinable() || launcher_closing_) {
    *reply = open_res{};
    reply->status = reply->error_code = TQ_FAILURE;
    return false;
  }
  jobs_.push_back(&job);
  job_changed_.notify_all();
  job_changed_.wait(guard, [&] { return job.done; });
  return job.answered;
}

void ServerStarter::launch() {
  std::unique_lock<std::mutex> guard(starting_);
  for (;;) {
    job_changed_.wait(guard, [this] { return launcher_closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job* job = jobs_.front();
    jobs_.pop_front();
    guard.unlock();
    const bool answered = start_now(job->socket, *job->request, job->reply);
    guard.lock();
    job->answered = answered;
    job->done = true;
    job_changed_.notify_all();
  }
}

bool ServerStarter::start_now(int* socket, const ListenerRequest& request, open_res* reply) {
  *reply = open_res{};
  if (TQS_make_socket_inheritable(socket) != 0) {
    reply->status = TQ_NET_FAILURE;
    return false;
  }
  const std::string descriptor = std::to_string(*socket);
  void* from_server = nullptr;
  void* to_server = nullptr;
  const int pid = SubPrograms_StartProgram(1, 0, program_.c_str(), &from_server, &to_server,
                                           nullptr, descriptor.c_str(), service_.c_str(),
                                           static_cast<char*>(nullptr));
  if (pid > 0) {
    std::lock_guard<std::mutex> guard(mutex_);
    live_.insert(pid);
  }
  SubPrograms_DeathHandling(1);
  if (pid <= 0) {
    reply->status = pid < 0 ? pid : TQ_FAILURE;
    return false;
  }
  // The start-up exchange, one server at a time on the one pipe pair: the start-up data out,
  // the server's word that it has them back. The logon follows in the server, which answers
  // its client itself, so that a slow logon (a database that does not answer yet) holds no
  // other client's start-up. A server that ends before it opened the pipes, or takes longer
  // than the start-up limit, must not leave the listener waiting: the watchdog ends it and
  // stands in for its ends of the pipes.
  std::atomic<bool> opened{false};
  std::atomic<bool> finished{false};
  std::thread watchdog([&] { watch_start_up(pid, opened, finished); });
  const req4io& r = request.record;
  bool handed_over = false;
  if (LO_open_server(to_server, from_server) == 0) {
    opened.store(true);
    int32_t taken = -1;
    handed_over = LO_write_long(to_server, r.flags & 1) == 0 &&
                  LO_write_long(to_server, r.release < 81100 ? 1 : 0) == 0 &&
                  write_text(to_server, r.texts[0]) && write_text(to_server, r.texts[1]) &&
                  write_text(to_server, r.texts[2]) && LO_read_long(from_server, &taken) == 0 &&
                  taken == 0;
    LO_disconnect(to_server);
    LO_disconnect(from_server);
  }
  opened.store(true);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    finished.store(true);
  }
  changed_.notify_all();
  watchdog.join();
  reply->ids[0] = pid;
  if (handed_over) return true;
  reply->status = TQ_NET_FAILURE;
  reply->error_code = TQ_NET_FAILURE;
  std::snprintf(reply->message, sizeof reply->message,
                "valmond: server %d ended or did not take its start-up data within %d ms", pid,
                start_limit_ms_);
  return false;
}

// The start-up's guard: waits until the exchange finished, the server ended, or the start-up
// limit passed (then the server is ended). An exchange still waiting for the pipes to be
// opened then gets a stand-in client on each, the second pipe first: a server that ended
// after opening the first pipe leaves no stand-in behind in its queue.
void ServerStarter::watch_start_up(int pid, const std::atomic<bool>& opened,
                                   const std::atomic<bool>& finished) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(start_limit_ms_);
  std::unique_lock<std::mutex> guard(mutex_);
  auto ended = [&] {
    for (const auto& e : ended_)
      if (e.first == pid) return true;
    return live_.count(pid) == 0;
  };
  if (changed_.wait_until(guard, deadline, [&] { return finished.load() || ended(); })) {
    if (finished.load()) return;
  } else {
    guard.unlock();
    SubPrograms_TerminateProgram(pid);
    guard.lock();
    changed_.wait_for(guard, std::chrono::milliseconds(5000),
                      [&] { return finished.load() || ended(); });
    if (finished.load()) return;
  }
  guard.unlock();
  for (const char* direction : {"client_to_server", "server_to_client"}) {
    if (opened.load()) break;
    const std::string name = std::string("\\\\.\\pipe\\vek_") + direction + "_FIFO_" + service_;
    HANDLE stand_in = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stand_in != INVALID_HANDLE_VALUE) CloseHandle(stand_in);
    // The exchange takes the stand-in at once when it waits on that pipe.
    for (int k = 0; k < 20 && !opened.load(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ServerStarter::stop_all(int wait_ms) {
  if (!initialized_) return;
  std::vector<int> pids;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pids.assign(live_.begin(), live_.end());
  }
  for (const int pid : pids) SubPrograms_StopProgram(pid);
  auto gone = [this] { return live_.empty(); };
  std::unique_lock<std::mutex> guard(mutex_);
  if (!changed_.wait_for(guard, std::chrono::milliseconds(wait_ms), gone)) {
    pids.assign(live_.begin(), live_.end());
    guard.unlock();
    for (const int pid : pids) SubPrograms_TerminateProgram(pid);
    guard.lock();
    changed_.wait_for(guard, std::chrono::milliseconds(2000), gone);
  }
  guard.unlock();
  SubPrograms_End();
  guard.lock();
  changed_.wait_for(guard, std::chrono::milliseconds(2000), [this] { return ended_.empty(); });
  initialized_ = false;
}

int read_request(int socket, ListenerRequest* request, const FrameWait& wait) {
  const auto deadline = deadline_of(wait);
  std::uint32_t word = 0;
  if (read_within(socket, &word, 4, deadline, wait.stop) != 0) return TQ_NET_FAILURE;
  const auto length = static_cast<std::int32_t>(ntohl(word));
  if (length < 0 || length > kRequestRoom) return refuse(socket);
  std::array<char, kRequestRoom> body{};
  if (read_within(socket, body.data(), static_cast<std::size_t>(length), deadline, wait.stop) != 0)
    return TQ_NET_FAILURE;
  *request = ListenerRequest{};
  req4io& r = request->record;
  for (int k = 0; k < 3; ++k) r.texts[k] = request->texts[k];
  r.user.first = request->texts[3];
  r.user.second = request->texts[4];
  XDR x;
  xdrmem_create(&x, body.data(), static_cast<u_int>(length), XDR_DECODE);
  const bool ok = xdr_req4io(&x, &r) != 0 && xdr_getpos(&x) == static_cast<u_int>(length);
  xdr_destroy(&x);
  return ok ? 0 : refuse(socket);
}

int serve_connection(int* socket_variable, const sockaddr_in& peer, ServerStarter* starter,
                     const FrameWait& wait) {
  const int socket = *socket_variable;
  ListenerRequest request;
  const int rc = read_request(socket, &request, wait);
  if (rc == 0 && request.record.request_id != -1) {
    if (starter == nullptr) {
      std::memset(request.texts[1], 0, sizeof request.texts[1]);
      return refuse(socket);
    }
    open_res reply{};
    if (const int refusal = admin_refusal(); refusal != 0) {
      // A paused or full instance takes no new clients.
      std::memset(request.texts[1], 0, sizeof request.texts[1]);
      reply.status = reply.error_code = refusal;
      return send_reply(socket, &reply);
    }
    // The server inherits the socket: it waits for its client without the handshake's limit.
    limit_reads(socket, 0);
    const bool answered_by_server = starter->start(socket_variable, request, &reply);
    std::memset(request.texts[1], 0, sizeof request.texts[1]);
    // The server answers its client itself; the listener keeps who the client is.
    if (answered_by_server) {
      admin_note_client(reply.ids[0], request);
      return 0;
    }
    return send_reply(*socket_variable, &reply);
  }
  // The request's password is not needed past this point.
  std::memset(request.texts[1], 0, sizeof request.texts[1]);
  if (rc != 0) return rc;
  std::uint32_t word = 0;
  if (read_within(socket, &word, 4, deadline_of(wait), wait.stop) != 0) return TQ_NET_FAILURE;
  const auto command = static_cast<std::int32_t>(ntohl(word));
  switch (command) {
    case TQS_ADMIN_PING:
      return 0;
    case TQS_ADMIN_START:
      // Only a peer on this machine may ask; anyone else gets no answer.
      return loopback(peer) ? answer_start(socket) : TQ_REFUSED;
    default:
      return serve_admin_command(socket, peer, command);
  }
}

int run_listener(int listening, const std::atomic<bool>& stop, ServerStarter* starter,
                 int timeout_ms) {
  // The handshakes in flight; each thread holds the count alive until it has left it.
  struct InFlight {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
  };
  const auto in_flight = std::make_shared<InFlight>();
  const FrameWait wait{timeout_ms, &stop};
  int status = 0;
  while (!stop.load()) {
    pollfd fd{listening, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 200);
    if (ready < 0 && errno != EINTR) {
      status = TQ_NET_FAILURE;
      break;
    }
    if (ready <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int c = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      status = TQ_NET_FAILURE;
      break;
    }
    {
      std::lock_guard<std::mutex> guard(in_flight->mutex);
      if (in_flight->running >= kHandshakesAtOnce) {
        ::close(c);
        continue;
      }
      ++in_flight->running;
    }
    limit_reads(c, wait.timeout_ms);
    // The server inherits the socket as it is: its small replies go out at once.
    const int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
      std::thread([c, peer, starter, wait, in_flight]() mutable {
        serve_connection(&c, peer, starter, wait);
        ::close(c);
        std::lock_guard<std::mutex> guard(in_flight->mutex);
        --in_flight->running;
        in_flight->ended.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      ::close(c);
      std::lock_guard<std::mutex> guard(in_flight->mutex);
      --in_flight->running;
    }
  }
  // The handshakes see the stop flag within their next poll; a start-up under way ends
  // within its own limit.
  std::unique_lock<std::mutex> guard(in_flight->mutex);
  in_flight->ended.wait(guard, [&] { return in_flight->running == 0; });
  return status;
}

int ping_listener(const char* host, const char* instance, int timeout_ms) {
  int s = -1;
  if (const int rc = TQS_connect_to_valmon(host, instance, &s); rc != 0) return rc;
  int rc = TQS_valmon_command(s, TQS_ADMIN_PING);
  if (rc == 0) {
    // The answer is the close: end of file, or a reset when the listener left bytes unread.
    char byte = 0;
    const FrameWait wait{timeout_ms, nullptr};
    const auto deadline = deadline_of(wait);
    rc = TQ_NET_FAILURE;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd fd{s, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t got = ::recv(s, &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) rc = 0;
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
  }
  ::close(s);
  return rc;
}

}  // namespace vek::hosts

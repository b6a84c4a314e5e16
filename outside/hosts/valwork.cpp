// valwork, the server of one client connection, started by the listener:
//   valwork <socket> <service> <stop semaphore> <client-to-server pipe> <server-to-client pipe>
// The socket is the accepted client connection, inherited from the listener. Everything
// secret (the database user's password) arrives over the pipe pair, never on the command line
// or in the environment. The server takes its start-up data from the listener, opens its
// database session and the instance's shared region, takes a process slot and its process
// number, answers its client (the listener's reply frame), then serves the client's requests
// until the client leaves, the listener asks it to stop, or the listener is gone.
#include <arpa/inet.h>
#include <poll.h>
#include <rpc/xdr.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "outside/hosts/process_slot.h"
#include "dblayer/oci8/core/db_session.h"
#include "outside/hosts/request_args.h"
#include "outside/hosts/valwork_requests.h"
#include "vek/channel.h"
#include "vek/db_layer_enable.h"
#include "vek/db_log.h"
#include "vek/db_registry.h"
#include "vek/db_session.h"
#include "vek/lo_pipes.h"
#include "vek/shared_region.h"
#include "vek/subprograms.h"
#include "vek/tq_instance_config.h"
#include "vek/vek_codes.h"
#include "vek/xdr_records.h"

namespace {

using vek::hosts::Server;

Server server;
// Held while a request is served; the stop callback takes it for good, so a stop never
// runs beside a request.
std::mutex serving;
pid_t listener_pid = 0;
// Set when the listener is gone: the system signals it (SIGUSR1) when the parent ends.
std::atomic<bool> listener_gone{false};

extern "C" void on_listener_gone(int) { listener_gone.store(true); }

bool listener_lost() { return listener_gone.load() || ::getppid() != listener_pid; }

// The process number: the pid, or, when a live slot's number ends in the same four digits,
// the lowest of 1 to 9999 that no live number ends in. Called under the shared mutex.
int32_t pick_number(SM_HANDLE* h, int32_t key, int32_t wanted) {
  std::set<int32_t> taken;
  SM_PINFO slot{};
  for (int rc = SM_pinfo_scan(h, 1, &slot); rc == 0; rc = SM_pinfo_scan(h, 2, &slot)) {
    if (slot.key != key) taken.insert(slot.process_id % 10000);
  }
  if (taken.count(wanted % 10000) == 0) return wanted;
  for (int32_t n = 1; n <= 9999; ++n) {
    if (taken.count(n) == 0) return n;
  }
  return wanted;
}

// A test hook: every server's own number ends in the same four digits.
int32_t own_number() {
  const auto pid = static_cast<int32_t>(::getpid());
  const char* same = std::getenv("VEK_TEST_SAME_PID_DIGITS");
  if (same == nullptr || *same == '\0') return pid;
  return (pid % 200000) * 10000 + (std::atoi(same) % 10000);
}

int take_slot() {
  SM_HANDLE* h = server.shared;
  if (SM_shared_mutex_lock(h) != 0) return TQ_FAILURE;
  int rc = SM_pinfo_add(h, server.key);
  if (rc == 0) {
    SM_PINFO* slot = SM_pinfo_find(h, server.key);
    SM_PINFO record = *slot;
    record.process_id = pick_number(h, server.key, own_number());
    // The slot names its user, for the lock lists.
    char user[32] = {};
    DB_instance_get_current_user(server.session, user);
    std::memcpy(record.host_data, user, sizeof user);
    const vek::hosts::SlotCounters counters{0, server.comm_type != 0 ? 1 : 0};
    std::memcpy(record.host_data + vek::hosts::kSlotCountersAt, &counters, sizeof counters);
    rc = SM_pinfo_update(h, &record);
    server.number = record.process_id;
    server.start_time = record.start_time;
  }
  SM_shared_mutex_unlock(h);
  return rc;
}

// The slot's request count, for the listener's statistics (only this server writes it).
void count_request() {
  if (server.shared == nullptr || server.slot_taken == 0) return;
  // The slot stays where it is while the server holds it.
  static SM_PINFO* slot = nullptr;
  if (slot == nullptr || slot->key != server.key) slot = SM_pinfo_find(server.shared, server.key);
  if (slot == nullptr) return;
  vek::hosts::SlotCounters counters = vek::hosts::slot_counters(*slot);
  ++counters.requests;
  std::memcpy(slot->host_data + vek::hosts::kSlotCountersAt, &counters, sizeof counters);
}

void drop_slot() {
  if (server.shared == nullptr || server.slot_taken == 0) return;
  SM_shared_mutex_lock(server.shared);
  SM_pinfo_delete(server.shared, server.key);
  SM_shared_mutex_unlock(server.shared);
  server.slot_taken = 0;
}

// The end of every server, in this order: streams, the client's open work, log files,
// session, slot, region, channel.
void finish() {
  vek::hosts::close_streams(server);
  if (server.session != nullptr) {
    // A session that ends commits what it holds: whatever the client did not commit itself
    // (an open user transaction, the rows of a request cut short) is rolled back first, on
    // every road that ends a server. Nothing is set again after this rollback.
    server.state_id = 0;
    DB_trans_user_rollback(server.session);
    if (server.log_ready != 0) DB_log_end(server.session);
    DB_instance_close(server.session);
    server.session = nullptr;
  }
  drop_slot();
  if (server.shared != nullptr) {
    SM_server_close(server.shared);
    server.shared = nullptr;
  }
  if (server.channel != nullptr) {
    CH_destroy(server.channel);
    server.channel = nullptr;
  }
  if (server.socket >= 0) {
    ::close(server.socket);
    server.socket = -1;
  }
}

extern "C" void on_stop() {
  serving.lock();  // never released: the process ends after this callback
  finish();
}

// ---- host callbacks ------------------------------------------------------------------------
int process_info(void*, void* record) {
  auto* words = static_cast<int32_t*>(record);
  std::memset(record, 0, SM_PINFO_SIZE);
  words[0] = server.number;
  words[2] = static_cast<int32_t>(server.start_time);
  return server.number != 0 ? 0 : -1;
}

int process_lookup(void*, int32_t digits, void* record) {
  SM_HANDLE* h = server.shared;
  if (h == nullptr || SM_shared_mutex_lock(h) != 0) return -1;
  int found = -1;
  SM_PINFO slot{};
  for (int rc = SM_pinfo_scan(h, 1, &slot); rc == 0; rc = SM_pinfo_scan(h, 2, &slot)) {
    if (slot.process_id % 10000 == digits % 10000) {
      std::memcpy(record, &slot, SM_PINFO_SIZE);
      found = 0;
      SM_pinfo_scan(h, 3, nullptr);
      break;
    }
  }
  SM_shared_mutex_unlock(h);
  return found;
}

int registration_by_name(void*, const char* table, void* record) {
  return vek::hosts::find_registration(server, table, 0, static_cast<TQ_REGINFO*>(record));
}

int registration_by_id(void*, int32_t id, void* record) {
  return vek::hosts::find_registration(server, nullptr, id, static_cast<TQ_REGINFO*>(record));
}

// The layer's counter starts above its highest feature id in the database, once per region.
int32_t highest_fid(void*, int32_t layer) {
  int32_t max = 0;
  const int rc = DB_layer_get_max_fid(server.session, layer, &max);
  return rc != 0 ? rc : max;
}

int32_t next_fid(void*, int32_t layer, int32_t count) {
  if (server.shared == nullptr) return -1;
  if (SM_layer_set_fid_start(server.shared, layer, highest_fid, nullptr) != 0) return -1;
  return SM_layer_get_fid_range(server.shared, layer, count);
}

int32_t layer_stamp(void*, int32_t layer) {
  return server.shared == nullptr
             ? 0
             : static_cast<int32_t>(SM_layer_get_time_last_modified(server.shared, layer));
}

// After a rollback the client's state is set again: the package's state followed the
// transaction.
void rollback_done(void*) { vek::hosts::restore_state(server); }

// ---- start-up --------------------------------------------------------------------------------
// The pipe carries texts of at least one character: each text travels behind a "=".
bool read_text(void* pipe, std::string* text) {
  char buffer[LO_STRING_ROOM];
  if (LO_read_string(pipe, buffer) != 0 || buffer[0] != '=') return false;
  text->assign(buffer + 1);
  std::memset(buffer, 0, sizeof buffer);
  return true;
}

// The listener's reply frame, which the server sends its client itself: the length word,
// then the reply record. 0 or -10.
int send_reply(open_res* reply) {
  std::array<char, 1068> body{};
  XDR x;
  xdrmem_create(&x, body.data(), static_cast<u_int>(body.size()), XDR_ENCODE);
  const bool ok = xdr_open_res(&x, reply) != 0;
  const auto length = static_cast<int>(xdr_getpos(&x));
  xdr_destroy(&x);
  if (!ok) return TQ_NET_FAILURE;
  const uint32_t word = htonl(static_cast<uint32_t>(length));
  return CH_writen(server.socket, &word, 4) == 4 &&
                 CH_writen(server.socket, body.data(), length) == length
             ? 0
             : TQ_NET_FAILURE;
}

// Takes the start-up data from the listener and tells it so (then the pipes are free for the
// next start-up), opens the session, the region, the slot and the log files, and answers the
// client with the status, the pid and process number, and the error record of a failure.
int start(const char* service, void* to_listener, void* from_listener) {
  int32_t comm_type = 0;
  int32_t old_protocol = 0;
  std::string user, password, database;
  const bool taken = LO_read_long(from_listener, &comm_type) == 0 &&
                     LO_read_long(from_listener, &old_protocol) == 0 &&
                     read_text(from_listener, &user) && read_text(from_listener, &password) &&
                     read_text(from_listener, &database) && LO_write_long(to_listener, 0) == 0;
  LO_close(to_listener);
  LO_close(from_listener);
  if (!taken) {
    password.assign(password.size(), '\0');
    return TQ_NET_FAILURE;
  }
  server.comm_type = comm_type;
  server.old_protocol = old_protocol;
  // The listener read the same file before it started this server.
  if (TQ_INSTANCE_CONFIG limits{}; read_configuration(&limits, 1) == 0) {
    server.max_streams = limits.maxStreams;
    server.max_blob_size = limits.maxBlobSize;
    server.max_time_diff = limits.maxTimeDiff;
    if (limits.maxConnections > 0)
      server.max_state_locks = std::max(1, limits.maxStateLocks / limits.maxConnections);
  }
  DB_HOST_CONFIG config{};
  config.autocommit_interval = 1000;
  config.layer_cache_slots = 50;
  config.layer_stamp_callback = layer_stamp;
  config.next_fid_callback = next_fid;
  config.process_info_callback = process_info;
  config.process_lookup_callback = process_lookup;
  config.registration_callback = registration_by_name;
  config.registration_by_id_callback = registration_by_id;
  config.rollback_callback = rollback_done;
  config.skip_instance_lock = 1;
  int rc = DB_instance_open(database.c_str(), user.c_str(), password.c_str(), &config,
                            &server.session);
  password.assign(password.size(), '\0');
  TQ_ERROR error{};
  if (rc == 0) {
    rc = SM_server_open(server.session, service, nullptr, 0, nullptr, &server.shared);
    if (rc == 0) rc = take_slot();
    if (rc == 0) server.slot_taken = 1;
    // The user's log-file objects are made on the user's first connection.
    if (rc == 0 && DB_log_system_tables_exist(server.session) != 0) {
      rc = DB_log_system_tables_create(server.session);
    }
    if (rc == 0) rc = DB_log_init(server.session);
    if (rc == 0) server.log_ready = 1;
  }
  if (rc != 0) error = DB_instance_get_xerr(server.session);
  open_res reply{};
  reply.status = rc;
  reply.ids[0] = static_cast<int32_t>(::getpid());
  reply.ids[1] = server.number;
  reply.error_code = rc;
  reply.dbms_error = error.dbms_code;
  // The instance's settings the client keeps: MAXBLOBSIZE, the DBMS (1: Oracle), MAXTIMEDIFF.
  reply.values[0] = server.max_blob_size;
  reply.values[1] = 1;
  reply.values[2] = server.max_time_diff;
  // The reply's texts take the start of the error record's.
  auto copy = [](char* to, std::size_t room, const char* from) {
    const std::size_t n = strnlen(from, room - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
  };
  copy(reply.message, sizeof reply.message, error.message);
  copy(reply.message2, sizeof reply.message2, error.message2);
  // The channel exists before the client hears it may send.
  if (rc == 0) {
    server.channel = CH_create(comm_type != 0 ? CH_XDR : CH_SOCKET, old_protocol, &server.socket);
    if (server.channel == nullptr) rc = reply.status = reply.error_code = TQ_SERVER_OUT_OF_MEMORY;
  }
  const int sent = send_reply(&reply);
  return rc != 0 ? rc : sent;
}

// While a request runs, a client that goes away (its end of the connection closed) has its
// statement cancelled: the request fails, and the server ends on its next read. One thread
// beside the request loop, armed for each request.
class ClientWatch {
 public:
  ~ClientWatch() { stop(); }
  // Ends the thread; before the session closes, whose environment holds the thread's handle.
  void stop() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (error_ != nullptr) OCIHandleFree(error_, OCI_HTYPE_ERROR);
    error_ = nullptr;
  }
  void arm() {
    if (server.session == nullptr || server.socket < 0 || quit_) return;
    if (!thread_.joinable()) {
      if (OCIHandleAlloc(server.session->env, reinterpret_cast<void**>(&error_), OCI_HTYPE_ERROR, 0,
                         nullptr) != OCI_SUCCESS)
        return;
      thread_ = std::thread([this] { watch(); });
    }
    std::lock_guard<std::mutex> guard(mutex_);
    armed_ = true;
    changed_.notify_all();
  }
  // The cancel is sent under the mutex: once disarmed, none comes for this request.
  void disarm() {
    std::lock_guard<std::mutex> guard(mutex_);
    armed_ = false;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
      changed_.wait(guard, [this] { return quit_ || armed_; });
      if (quit_) return;
      guard.unlock();
      pollfd fd{server.socket, POLLRDHUP, 0};
      const int ready = ::poll(&fd, 1, 200);
      const bool gone = ready > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      guard.lock();
      if (gone && armed_) {
        OCIBreak(server.session->svc, error_);
        armed_ = false;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  OCIError* error_ = nullptr;
  bool armed_ = false;
  bool quit_ = false;
};

// Waits for the client's next request; false when the listener is gone (checked every
// second while the client is quiet) or the connection failed.
bool wait_for_request() {
  for (;;) {
    // Bytes already read ahead need no system call; a transport that cannot say is asked.
    const int held = CH_read_ahead(server.channel);
    if (held > 0 || (held < 0 && CH_data_waiting(server.channel) > 0)) return true;
    pollfd fd{server.socket, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 1000);
    if (ready > 0) return true;
    if (listener_lost()) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "valwork is started by valmond\n");
    return 2;
  }
  listener_pid = ::getppid();
  server.listener_pid = static_cast<int>(listener_pid);
  struct sigaction gone{};
  gone.sa_handler = on_listener_gone;
  gone.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &gone, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGUSR1);
  std::signal(SIGPIPE, SIG_IGN);
  server.socket = std::atoi(argv[1]);
  server.key = static_cast<int32_t>(::getpid());
  const char* service = argv[2];
  SubPrograms_OnStop(on_stop, argv[3]);

  // A test hook: the server whose start finds this file removes it and ends before it opens
  // the pipes.
  if (const char* once = std::getenv("VEK_TEST_END_BEFORE_PIPES");
      once != nullptr && ::unlink(once) == 0) {
    return 3;
  }
  void* to_listener = nullptr;
  void* from_listener = nullptr;
  if (LO_open_client(argv[4], argv[5], &to_listener, &from_listener) != 0) return 1;
  std::unique_lock<std::mutex> lock(serving);
  const int rc = start(service, to_listener, from_listener);
  if (rc != 0) {
    finish();
    return 1;
  }
  lock.unlock();
  int status = 0;
  ClientWatch watch;
  for (;;) {
    if (!wait_for_request()) {
      status = 1;
      break;
    }
    lock.lock();
    SubPrograms_StopHandling(0);
    watch.arm();
    status = vek::hosts::serve_request(server);
    count_request();
    watch.disarm();
    SubPrograms_StopHandling(1);
    lock.unlock();
    if (status != 0) break;
    // A server whose listener is gone ends after its current request.
    if (listener_gone.load()) break;
  }
  watch.stop();
  lock.lock();
  finish();
  // A client that left, or a listener that is gone, ends the server in order; a peer that
  // sent what is not a request ends it with 1.
  return status > 0 ? 0 : 1;
}

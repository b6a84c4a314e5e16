// The listener: the handshake of each connection (request frames, refusals, ping and the
// start command), and, with a server starter, a server process for every client's request,
// the death reports of those servers and the instance's orderly stop.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "vek/shared_region.h"
#include "vek/xdr_records.h"

namespace vek::hosts {

// A request as the listener reads it: the record, its texts in buffers of their bound.
struct ListenerRequest {
  req4io record{};
  char texts[5][XDR_REQUEST_TEXT_MAX + 1]{};
};

// Starts a server for each client's request and watches the servers it started. One per
// process: the death callback of the child processes has no argument to tell it which.
class ServerStarter {
 public:
  // service names the instance's pipes and region; program is the server program; shared the
  // listener's region (its slots of ended servers are freed); reports get a line per server
  // that ended ("valmond: server PID ended, exit CODE").
  ServerStarter(std::string service, std::string program, SM_HANDLE* shared, std::FILE* reports);
  ~ServerStarter();
  ServerStarter(const ServerStarter&) = delete;
  ServerStarter& operator=(const ServerStarter&) = delete;

  // 0, or SubPrograms_Initialize's code.
  int initialize();
  // Starts the client's server on the connection, hands it the start-up data over the pipes
  // and fills the client's reply. The socket variable may be replaced by the duplicate that
  // the server inherited; the caller closes it.
  void start(int* socket, const ListenerRequest& request, open_res* reply);
  // Asks every server to stop, waits up to wait_ms for their reports, ends the rest, then
  // ends the child-process control.
  void stop_all(int wait_ms);
  // The servers started and not yet reported.
  std::size_t live();

 private:
  static void on_death(int pid, uint32_t exit_code);
  void watch_start_up(int pid, const std::atomic<bool>& opened, const std::atomic<bool>& finished);
  void clean_up();

  std::string service_;
  std::string program_;
  SM_HANDLE* shared_;
  std::FILE* reports_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> live_;
  std::deque<std::pair<int, uint32_t>> ended_;
  bool initialized_ = false;
  bool closing_ = false;
  std::thread cleaner_;
  int start_limit_ms_ = 30000;  // VEKSTARTWAIT: how long a server's start-up may take
};

// Reads one request frame. A length above the largest request, or a body that is not one
// request, gets the refusal (length word 1). 0; -88 after the refusal; -10.
int read_request(int socket, ListenerRequest* request);
// Serves one connection's handshake; peer is the client's address (606 is taken only from a
// loopback peer). Without a starter a client's request gets the refusal. The socket variable
// may be replaced (see ServerStarter::start). 0 when the exchange ended as it should;
// otherwise its code.
int serve_connection(int* socket, const sockaddr_in& peer, ServerStarter* starter = nullptr);
// Accepts and serves connections on a listening socket until stop is set (checked at least
// every 200 ms). 0, or -10 when accepting fails.
int run_listener(int listening, const std::atomic<bool>& stop, ServerStarter* starter = nullptr);

}  // namespace vek::hosts

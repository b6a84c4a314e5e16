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
  // Starts the client's server on the connection and hands it the start-up data over the
  // pipes; the server then logs on and answers its client itself: true. false when the
  // server could not be started or did not take the data: the reply to send is filled. The
  // socket variable may be replaced by the duplicate that the server inherited; the caller
  // closes it. One start-up at a time; other threads wait.
  bool start(int* socket, const ListenerRequest& request, open_res* reply);
  // Asks every server to stop, waits up to wait_ms for their reports, ends the rest, then
  // ends the child-process control.
  void stop_all(int wait_ms);
  // The servers started and not yet reported.
  std::size_t live();

 private:
  // The start-up itself, on the launcher thread.
  bool start_now(int* socket, const ListenerRequest& request, open_res* reply);
  void launch();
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
  // Servers start on one thread that lives as long as the starter: a server learns of its
  // listener's end through the end of the thread that started it. One start-up at a time:
  // the instance has one pipe pair.
  struct Job {
    int* socket;
    const ListenerRequest* request;
    open_res* reply;
    bool done = false;
    bool answered = false;
  };
  std::mutex starting_;
  std::condition_variable job_changed_;
  std::deque<Job*> jobs_;
  bool launcher_closing_ = false;
  std::thread launcher_;
  int start_limit_ms_ = 30000;  // VEKSTARTWAIT: how long a server's start-up may take
};

// How long a peer may take over its request frame and an administrative command, and the
// flag that cuts the wait short (checked at least every 200 ms; null: none).
struct FrameWait {
  int timeout_ms = 10000;
  const std::atomic<bool>* stop = nullptr;
};

// Reads one request frame within the wait. A length above the largest request, or a body
// that is not one request, gets the refusal (length word 1). 0; -88 after the refusal; -10
// (also when the frame is not complete in time, or the stop flag is set).
int read_request(int socket, ListenerRequest* request, const FrameWait& wait = {});
// Serves one connection's handshake; peer is the client's address (606 is taken only from a
// loopback peer). Without a starter a client's request gets the refusal. The socket variable
// may be replaced (see ServerStarter::start). 0 when the exchange ended as it should;
// otherwise its code.
int serve_connection(int* socket, const sockaddr_in& peer, ServerStarter* starter = nullptr,
                     const FrameWait& wait = {});
// Accepts connections on a listening socket until stop is set (checked at least every
// 200 ms) and serves each handshake on a thread of its own, so that a peer that sends
// nothing holds only its own connection (for at most timeout_ms). At most kHandshakesAtOnce
// handshakes run at once; a connection beyond them is closed at once. Returns after every
// handshake ended: 0, or -10 when accepting fails.
inline constexpr int kHandshakesAtOnce = 64;
int run_listener(int listening, const std::atomic<bool>& stop, ServerStarter* starter = nullptr,
                 int timeout_ms = 10000);
// Asks the listener of instance on host whether it answers: the ping command, then the
// listener's close of the connection, which it does once it has read the command. 0 when it
// answered within timeout_ms; -10 when it did not; the connection's code when none is made.
int ping_listener(const char* host, const char* instance, int timeout_ms);

}  // namespace vek::hosts

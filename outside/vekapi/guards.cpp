// The frame of every call: the ok guards, the error records, the return guards and the start
// of a request on a channel.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "outside/vekapi/api_internal.h"
#include "vek/channel.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_guards.h"

namespace vekapi {
namespace {

// Frames the calls on connections and streams: an ok guard checks the handle and, depending on the
// concurrency mode, takes the connection's lock; the return guard records the result and leaves
// the call. Stream guards go through the guards of their connection, so both share one lock and
// one failure state. A call that got 0 from an ok guard must end in the matching return guard;
// after any other code it must not, as the entry was refused or already undone.
std::mutex registry_mutex;
std::set<TQ_CONNECTION*>& registry() {
  static std::set<TQ_CONNECTION*> live;
  return live;
}

bool registered(TQ_CONNECTION* connection) {
  std::lock_guard<std::mutex> guard(registry_mutex);
  return registry().count(connection) != 0;
}

}  // namespace

void register_connection(TQ_CONNECTION* connection) {
  std::lock_guard<std::mutex> guard(registry_mutex);
  registry().insert(connection);
}

void forget_connection(TQ_CONNECTION* connection) {
  std::lock_guard<std::mutex> guard(registry_mutex);
  registry().erase(connection);
}

// Falls back to VEKINSTANCE, then looks the name up in services.vek: a line "kolv_vek 5000/tcp"
// turns kolv_vek into "port:5000". Without a match or a readable file the name comes back
// unchanged, and it may be empty.
std::string listener_service(const char* instance) {
  std::string name = instance != nullptr ? instance : "";
  if (name.empty()) {
    const char* env = std::getenv("VEKINSTANCE");
    name = env != nullptr ? env : "";
  }
  const char* home = std::getenv("VEKHOME");
  if (name.empty() || home == nullptr || home[0] == '\0') return name;
  std::ifstream in(std::string(home) + "/etc/services.vek");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string service, port;
    if (!(words >> service >> port) || service[0] == '#' || service != name) continue;
    const std::string number = port.substr(0, port.find('/'));
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
      return "port:" + number;
  }
  return name;
}

}  // namespace vekapi

using namespace vekapi;

extern "C" {

int TQS_any_connections(void) {
  std::lock_guard<std::mutex> guard(registry_mutex);
  return registry().empty() ? 0 : 1;
}

// The registry compares only the pointer, so a forgotten handle is refused before its fields are
// read.
int TQS_connection_ok(TQ_CONNECTION* connection) {
  if (connection == nullptr || !registered(connection) || connection->own == nullptr)
    return kBadConnection;
  tq_connection_private& own = *connection->own;
  bool take = true;
  switch (own.concurrency) {
    case TQ_ONE_THREAD_POLICY:
      if (own.owner == std::thread::id{}) own.owner = std::this_thread::get_id();
      if (own.owner != std::this_thread::get_id()) return kThreadOwned;
      own.busy.lock();
      break;
    case TQ_TRYLOCK_POLICY:
      if (!own.busy.try_lock()) return kConnectionBusy;
      break;
    case TQ_LOCK_WAIT_POLICY:
      own.busy.lock();
      break;
    default:
      take = false;
      break;
  }
  if (take) ++own.depth;
  // Tested after the lock is taken, so a failure recorded by the call just waited for is seen. The
  // return guard undoes the entry.
  if (own.gone) {
    TQS_connection_return(connection, TQ_NET_FAILURE);
    return TQ_NET_FAILURE;
  }
  return 0;
}

void TQS_clear_connection_error(TQ_CONNECTION* connection) {
  if (connection == nullptr || connection->own == nullptr) return;
  connection->own->error = TQ_ERROR{};
}

// A network failure is lasting: gone stays set, and later ok guards refuse the connection. The
// first error wins, so a record already filled is not overwritten. leave_call comes last because
// the fields above are written under the lock.
int TQS_connection_return(TQ_CONNECTION* connection, int result) {
  if (connection == nullptr || connection->own == nullptr) return result;
  tq_connection_private& own = *connection->own;
  if (result == TQ_NET_FAILURE) own.gone = true;
  if (result != 0 && own.error.error_code == 0) own.error.error_code = result;
  leave_call(own);
  return result;
}

int TQS_stream_ok(TQ_STREAM* stream) {
  if (stream == nullptr || stream->own == nullptr) return kStreamNotFound;
  return TQS_connection_ok(stream->connection);
}

void TQS_clear_stream_error(TQ_STREAM* stream) {
  if (stream == nullptr || stream->own == nullptr) return;
  stream->own->error = TQ_ERROR{};
  TQS_clear_connection_error(stream->connection);
}

// The stream's record is written first, because the connection's guard ends the call.
int TQS_stream_return(TQ_STREAM* stream, int result) {
  if (stream == nullptr || stream->own == nullptr) return result;
  if (result != 0 && stream->own->error.error_code == 0) stream->own->error.error_code = result;
  return TQS_connection_return(stream->connection, result);
}

int TQS_srvr_command(CHANNEL* channel, int32_t request) {
  if (channel == nullptr) return TQ_NET_FAILURE;
  const int rc = CH_write_command(channel, request);
  if (rc == 0) return 0;
  // TQ_REFUSED passes through, so the return guard does not mark the connection gone; other write
  // failures become TQ_NET_FAILURE, which does.
  return rc == TQ_REFUSED ? TQ_REFUSED : TQ_NET_FAILURE;
}

}  // extern "C"

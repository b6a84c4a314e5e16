// The client side of the listener's administrative commands.
#include "outside/vekapi/admin_exchange.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/vekapi/api_internal.h"
#include "vek/tqs_listener.h"
#include "vek/tqs_password.h"
#include "vek/vek_codes.h"
#include "vek/xdr_stream.h"

namespace vekapi {

// Carries one administrative command to the listener and its answer back. The open call connects,
// sends the command and lays an XDR stream over the socket; the write calls then queue arguments,
// and read_status flushes them and takes the answer. The other read calls do not flush, so they
// belong after read_status, in the order the listener sends its records. They use the stream
// without a null check, so open must have returned 0 first. The object owns both stream and
// socket; the stream goes first because it works on that socket.
AdminExchange::~AdminExchange() {
  if (stream_ != nullptr) XDR_destroy(stream_, 0);
  if (socket_ >= 0) ::close(socket_);
}

int AdminExchange::open(const char* server, const char* instance, int32_t command) {
  std::string host = server != nullptr && server[0] != '\0' ? server : "";
  if (host.empty()) {
    const char* env = std::getenv("VEKSERVER");
    host = env != nullptr && env[0] != '\0' ? env : "127.0.0.1";
  }
  const std::string service = listener_service(instance);
  if (const int rc = TQS_connect_to_valmon(host.c_str(),
                                           service.empty() ? nullptr : service.c_str(), &socket_);
      rc != 0) {
    // Back to -1, so the destructor does not close a descriptor that was never connected.
    socket_ = -1;
    return rc;
  }
  // The command goes out on the bare socket before the stream exists. On failure the socket stays
  // open until the destructor closes it.
  if (TQS_valmon_command(socket_, command) != 0) return TQ_NET_FAILURE;
  stream_ = XDR_create(&socket_, 4096, 4096);
  return stream_ != nullptr ? 0 : TQ_CLIENT_OUT_OF_MEMORY;
}

int AdminExchange::write_password(const char* password) {
  const std::string clear = password != nullptr ? password : "";
  std::vector<char> scrambled(clear.size() + 16, '\0');
  const int rc = TQS_string_mem2net(clear.c_str(), scrambled.data());
  if (rc < 0) return rc;
  wrote_ = true;
  const int sent = XDR_write_dynamic_string(stream_, scrambled.data());
  std::fill(scrambled.begin(), scrambled.end(), '\0');
  return sent == 0 ? 0 : TQ_NET_FAILURE;
}

int AdminExchange::write_long(int32_t value) {
  wrote_ = true;
  return XDR_write_long(stream_, value) == 0 ? 0 : TQ_NET_FAILURE;
}

// Does nothing for a command without arguments, since wrote_ is set only by the write calls. The
// mark is cleared before the attempt, so a failed flush is not repeated by the next call.
int AdminExchange::flush() {
  if (!wrote_) return 0;
  wrote_ = false;
  return XDR_flush(stream_) == 0 ? 0 : TQ_NET_FAILURE;
}

int AdminExchange::read_status(int32_t* status) {
  if (flush() != 0) return TQ_NET_FAILURE;
  // A listener that does not know the command closes the connection without an answer.
  return XDR_read_long(stream_, status) == 0 ? 0 : TQ_REFUSED;
}

int AdminExchange::read_long(int32_t* value) {
  return XDR_read_long(stream_, value) == 0 ? 0 : TQ_NET_FAILURE;
}

int AdminExchange::read_instance_status(TQ_INSTANCE_STATUS* status) {
  return XDR_read_tq_instance_status(stream_, status) == 0 ? 0 : TQ_NET_FAILURE;
}

int AdminExchange::read_configuration(int32_t* numbers, char (*paths)[kPathRoom], int32_t* tail) {
  TQ_INSTANCE_CONFIG c{};
  if (XDR_read_tq_instance_config(stream_, &c) != 0) return TQ_NET_FAILURE;
  const int32_t in_order[] = {
      c.maxConnections,    c.maxLocks,         c.maxStateLocks,    c.maxTableLocks,
      c.maxObjectLocks,    c.childTimeout,     c.minNetBlockSize,  c.maxNetBlockSize,
      c.minNetObjCount,    c.maxMemDissolve,   c.maxBlobSize,      c.maxMemBlob,
      c.autoCommitFreq,    c.maxInitFeats,     c.maxDistinct,      c.maxStreams,
      c.streamPoolSize,    c.maxLayers,        c.maxRegistrations, c.maxRasterColumns,
      c.shapePointBufSize, c.attributeBufSize, c.blobBufSize,      c.rasterBufSize,
      c.maxArraySize,      c.maxArrayBytes,    c.maxTimeDiff};
  // Ties the list to the size of the caller's array: one more entry stops the build instead of
  // letting the memcpy run past the 27 numbers.
  static_assert(sizeof in_order / sizeof in_order[0] == 27, "the client's 27 numbers");
  std::memcpy(numbers, in_order, sizeof in_order);
  std::snprintf(paths[0], kPathRoom, "%s", c.homePath);
  std::snprintf(paths[1], kPathRoom, "%s", c.logPath);
  std::snprintf(paths[2], kPathRoom, "%s", c.tmpPath);
  // These six have no such check, so a longer list needs a larger tail in the callers too.
  const int32_t further[] = {c.dbmsID,       c.stateCaching,  c.extraSetting1,
                             c.tcpKeepAlive, c.extraSetting2, c.extraSetting3};
  std::memcpy(tail, further, sizeof further);
  return 0;
}

int AdminExchange::read_user(TQ_INSTANCE_USER* user) {
  return XDR_read_tq_instance_user(stream_, user) == 0 ? 0 : TQ_NET_FAILURE;
}

int AdminExchange::read_statistics(TQ_INSTANCE_STATS* statistics) {
  return XDR_read_tq_instance_stats(stream_, statistics) == 0 ? 0 : TQ_NET_FAILURE;
}

int AdminExchange::read_lock(TQ_INSTANCE_LOCK* lock) {
  return XDR_read_tq_instance_lock(stream_, lock) == 0 ? 0 : TQ_NET_FAILURE;
}

int start_listener(const char* home, const char* password) {
  return TQS_start_valmon(home, password, nullptr);
}

}  // namespace vekapi

// One guarded request on a connection: the ok guard, the request code, the arguments, the
// status long and, on 0, the reply; every exit through the return guard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vek/channel.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_guards.h"

namespace vekapi {

// send(channel) and read(channel) give true when the channel took or gave every value.
template <typename Send, typename Read>
int request_call(TQ_CONNECTION* connection, int32_t code, Send send, Read read) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  TQS_clear_connection_error(connection);
  CHANNEL* ch = connection->channel;
  int rc = TQS_srvr_command(ch, code);
  int32_t status = 0;
  if (rc == 0) {
    rc = send(ch) && CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0 ? status : TQ_NET_FAILURE;
  }
  if (rc == 0 && !read(ch)) rc = TQ_NET_FAILURE;
  return TQS_connection_return(connection, rc);
}

template <typename Send>
int request_call(TQ_CONNECTION* connection, int32_t code, Send send) {
  return request_call(connection, code, send, [](CHANNEL*) { return true; });
}

// A reply's list of names: its count, then each name as a string; false when the channel
// fails or the count is out of bounds.
inline bool read_name_list(CHANNEL* ch, std::vector<std::string>* names) {
  constexpr int32_t kMaxNames = 1000000;
  int32_t n = 0;
  if (CH_read_long(ch, &n) != 0 || n < 0 || n > kMaxNames) return false;
  std::vector<char> buffer(4097);
  for (int32_t k = 0; k < n; ++k) {
    if (CH_read_string(ch, buffer.data()) != 0) return false;
    names->emplace_back(buffer.data());
  }
  return true;
}

}  // namespace vekapi

// One guarded request on a connection: the ok guard, the request code, the arguments, the
// status long and, on 0, the reply; every exit through the return guard.
#pragma once

#include <cstdint>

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

}  // namespace vekapi

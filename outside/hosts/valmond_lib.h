// The listener's side of the handshake: reading a client's request frame, the refusal,
// and the administrative commands. Starting a server process for a client's request is not
// here yet: such a request is refused.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "vek/xdr_records.h"

namespace vek::hosts {

// A request as the listener reads it: the record, its texts in buffers of their bound.
struct ListenerRequest {
  req4io record{};
  char texts[5][XDR_REQUEST_TEXT_MAX + 1]{};
};

// Reads one request frame. A length above the largest request, or a body that is not one
// request, gets the refusal (length word 1). 0; -88 after the refusal; -10.
int read_request(int socket, ListenerRequest* request);
// Serves one connection's handshake; peer is the client's address (606 is taken only from a
// loopback peer). 0 when the exchange ended as it should; otherwise its code.
int serve_connection(int socket, const sockaddr_in& peer);
// Accepts and serves connections on a listening socket until stop is set (checked at least
// every 200 ms). 0, or -10 when accepting fails.
int run_listener(int listening, const std::atomic<bool>& stop);

}  // namespace vek::hosts

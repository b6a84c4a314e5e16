// The XDR transport: every value the channel moves becomes one record-marked XDR record on
// the socket. A write closes the record before it (without sending); a read, a flush or a
// full send buffer sends what is closed. One thread at a time.
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>

#include "base/system/transport.h"
#include "vek/channel.h"
#include "vek/xdr_stream.h"

struct XDR_STREAM final : vek::ch::Transport {
  XDR_STREAM(int* socket_variable, unsigned send_size, unsigned receive_size);
  ~XDR_STREAM() override;

  // Value prologues: begin a new record for a write, send the pending one before a read.
  void begin_write();
  bool begin_read();
  // A value's body, with its prologue and (for reads) the skip to the next record.
  template <typename F>
  int write_with(F&& body) {
    if (failed()) return -1;
    begin_write();
    return body() ? 0 : -1;
  }
  template <typename F>
  int read_with(F&& body) {
    if (failed() || !begin_read()) return -1;
    if (!body()) return -1;
    return xdrrec_skiprecord(&xdr) ? 0 : -1;
  }

  // A composite value's body, whose reader gives its own code on failure.
  template <typename F>
  int read_coded(F&& body) {
    if (failed() || !begin_read()) return -1;
    if (const int rc = body(); rc != 0) return rc;
    return xdrrec_skiprecord(&xdr) ? 0 : -1;
  }

  // Every operation of base/system/channel_ops.def: the plain values and lists in
  // xdr_stream.cpp, the composite values in xdr_ops.cpp, the raster records in
  // xdr_raster.cpp.
#define VEK_TRANSPORT_CONTROL(name, params) int name params override;
#define VEK_TRANSPORT_OP(name, params) int name params override;
#include "base/system/channel_ops.def"

  // What is left of the record fragment the socket is read in: the reader never takes bytes
  // of the next fragment, so that bytes the peer has sent are either whole in the
  // decoder's buffer or still on the socket, where a poll sees them.
  struct Fragment {
    int* socket = nullptr;
    std::uint32_t left = 0;
    bool by_fragment = false;  // a byte stream; a packet socket is read a packet at a time
  };
  Fragment fragment{};
  XDR xdr{};
  int* socket_variable;
  int socket_at_creation;
  bool blob_in_progress = false;
  bool created = false;
};

namespace vek::ch {

// The channel's slot for communication type 1.
bool create_xdr(CHANNEL& channel, int* socket);
void destroy_xdr(CHANNEL& channel);
Transport* xdr_of(CHANNEL& channel);

}  // namespace vek::ch

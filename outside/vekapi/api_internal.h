// The library's own state behind the published handles, and what its families share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "vekapi/tq_handles.h"

// The private part of a connection.
struct tq_connection_private {
  int socket = -1;
  int32_t old_protocol = 0;
  int32_t xdr = 0;
  int32_t server_pid = 0;  // the server process of the connection
  int32_t number = 0;      // its process number
  int32_t dbms_id = 0;
  int32_t max_time_diff = -1;
  bool gone = false;  // the server or the network failed: every call answers -10
  bool have_release = false;
  RELEASE release{};
  int32_t concurrency = 0;
  // Held from a call's ok guard to its return guard (modes 1 to 3); a call may make calls
  // of its own on the connection (a stream call asking the release), hence recursive.
  std::recursive_mutex busy;
  int depth = 0;            // how many guards of this thread hold it
  std::thread::id owner{};  // mode 1: the thread that owns the connection
  TQ_ERROR error{};         // the library's own record of the last failure
};

// The private part of a stream (the stream engine keeps its own state here).
struct tq_stream_private {
  TQ_ERROR error{};
};

namespace vekapi {

// Ends the guarded part of a call: releases what its ok guard took.
inline void leave_call(tq_connection_private& own) {
  if (own.depth > 0) {
    --own.depth;
    own.busy.unlock();
  }
}

// Registers and forgets a live connection (the ok guard knows a freed handle by this).
void register_connection(TQ_CONNECTION* connection);
void forget_connection(TQ_CONNECTION* connection);

// The listener's service as TQS_connect_to_valmon takes it: an entry of the installation's
// etc/services.vek ("VEKHOME") becomes "port:N"; any other name stays as it is (null or
// empty: the default instance).
std::string listener_service(const char* instance);

// Result codes the library gives that have no name of their own in the system's list.
inline constexpr int kConnectionsExceeded = -7;
inline constexpr int kNotAccepting = -8;
inline constexpr int kBadConnection = -92;
inline constexpr int kLoginRefusedByDbms = -98;
inline constexpr int kTimeDifference = -99;
inline constexpr int kThreadOwned = -110;
inline constexpr int kConnectionBusy = -111;
inline constexpr int kStreamNotFound = -107;
inline constexpr int kUnsupported = -210;

}  // namespace vekapi

// One administrative exchange with an instance's listener: the administrative request and its
// command code, then values both ways on an XDR record stream over the same socket, one
// record per value written (each read takes one record).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek/tq_instance_records.h"

struct XDR_STREAM;

namespace vekapi {

// Administrative commands beyond ping (0) and start (606).
enum : int32_t {
  kAdminConfiguration = 601,
  kAdminStatus = 602,
  kAdminUsers = 603,
  kAdminStatistics = 604,
  kAdminLocks = 605,
  kAdminControl = 607,
};

class AdminExchange {
 public:
  AdminExchange() = default;
  AdminExchange(const AdminExchange&) = delete;
  AdminExchange& operator=(const AdminExchange&) = delete;
  ~AdminExchange();

  // Connects to the listener (server and instance as a connection names them) and sends the
  // command: 0 or the connection's code (-100, -101, -102, -10, -13).
  int open(const char* server, const char* instance, int32_t command);
  // Writes the password scrambled for the wire: 0, -10, or the scrambler's code.
  int write_password(const char* password);
  int write_long(int32_t value);
  int flush();
  // The listener's answer: 0, -10 when it could not be read; -88 when the listener closed
  // the connection without one (a listener that does not know the command).
  int read_status(int32_t* status);
  int read_long(int32_t* value);
  int read_instance_status(TQ_INSTANCE_STATUS* status);
  // The configuration record in the client's order: its 27 numbers, three paths of
  // kPathRoom bytes and six further numbers.
  static constexpr std::size_t kPathRoom = 512;
  int read_configuration(int32_t* numbers, char (*paths)[kPathRoom], int32_t* tail);
  int read_user(TQ_INSTANCE_USER* user);
  int read_statistics(TQ_INSTANCE_STATS* statistics);
  int read_lock(TQ_INSTANCE_LOCK* lock);

 private:
  int socket_ = -1;
  ::XDR_STREAM* stream_ = nullptr;
  bool wrote_ = false;  // something waits to be flushed
};

// Starts the instance's listener service from the installation home (null: "VEKHOME").
int start_listener(const char* home, const char* password);

}  // namespace vekapi

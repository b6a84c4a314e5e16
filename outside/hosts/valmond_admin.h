// The listener's administrative commands beyond ping and start: the instance's configuration,
// status, users, statistics and locks for anyone who reaches the listener, and its control
// (shutdown, pause, resume, ending one server or all) for a peer on this machine that knows
// the administrator's password. Also what the listener tells a client about the instance in
// its reply, and the pause that keeps new clients out.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "outside/hosts/admin_commands.h"
#include "outside/hosts/process_slot.h"
#include "outside/hosts/valmond_lib.h"
#include "vek/db_session.h"
#include "vek/shared_region.h"
#include "vek/tq_instance_config.h"
#include "vek/xdr_records.h"

namespace vek::hosts {

// What the commands read and act on; set once by the listener before it serves connections.
// The session is the listener's own, used on the listener's thread only.
struct AdminContext {
  SM_HANDLE* shared = nullptr;
  DB_SESSION* session = nullptr;
  const TQ_INSTANCE_CONFIG* config = nullptr;
  std::atomic<bool>* stop = nullptr;
};
void admin_set_context(const AdminContext& context);

// Why a client's request is refused before a server starts: -8 while the instance is paused,
// -7 while every process slot is taken; else 0.
int admin_refusal();
// The client behind a started server: its system user, machine and transport, for the user
// list until the server's slot is gone.
void admin_note_client(int pid, const ListenerRequest& request);

// Serves an administrative command (its code already read) on the connection: 0 when the
// exchange ended as it should, else its code; -88 for a command it does not know (no answer).
int serve_admin_command(int socket, const sockaddr_in& peer, std::int32_t command);

}  // namespace vek::hosts

// The listener's administrative commands: configuration, status, users, statistics, locks
// and control. Each runs on an XDR record stream over the connection that carried the
// administrative request, as the start command does.
#include "outside/hosts/valmond_admin.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "outside/hosts/admin_logon.h"
#include "vek/db_instance.h"
#include "vek/subprograms.h"
#include "vek/tqs_listener.h"
#include "vek/tqs_password.h"
#include "vek/vek_codes.h"
#include "vek/xdr_stream.h"

namespace vek::hosts {
namespace {

// The ping and start codes are declared twice, here and in the library; changing one side alone
// stops the build.
static_assert(static_cast<int>(kAdminPing) == static_cast<int>(TQS_ADMIN_PING) &&
                  static_cast<int>(kAdminStart) == static_cast<int>(TQS_ADMIN_START),
              "the library's administrative commands");

// The DBMS id the listener reports for its instance's database.
constexpr std::int32_t kDbmsOracle = 1;
constexpr int kConnectionsExceeded = -7;
constexpr int kNotAccepting = -8;
// Covers both a pid that matches no live slot and a termination that failed.
constexpr int kNoSuchServer = TQ_PROCESS_SLOT_NOEXIST;

struct Client {
  std::string system_user;
  std::string machine;
  std::int32_t xdr = 0;
};

// Guards the client notes and the writing of the context. admin_note_client calls slots() while
// holding it, so the region's mutex is taken second; code that holds the region's mutex must not
// wait for this one.
std::mutex state_mutex;
AdminContext context;
std::atomic<bool> accepting{true};
// Keyed by the server's pid, which is also its slot's key; a reused pid overwrites the old note.
std::map<int, Client> clients;

bool loopback(const sockaddr_in& peer) { return (ntohl(peer.sin_addr.s_addr) >> 24) == 127; }

// The live process slots, read under the region's mutex.
std::vector<SM_PINFO> slots() {
  // The result is a copy, usable after the mutex is released. It is also empty when there is no
  // region or the lock is not obtained, which callers cannot tell from having no servers.
  std::vector<SM_PINFO> out;
  SM_HANDLE* h = context.shared;
  if (h == nullptr || SM_shared_mutex_lock(h) != 0) return out;
  SM_PINFO slot{};
  // The scan takes 1 for the first slot and 2 for each later one, and ends at the first nonzero
  // result. The closing call with 3 must still come before the unlock.
  for (int rc = SM_pinfo_scan(h, 1, &slot); rc == 0; rc = SM_pinfo_scan(h, 2, &slot))
    out.push_back(slot);
  SM_pinfo_scan(h, 3, nullptr);
  SM_shared_mutex_unlock(h);
  return out;
}

// The layer locks in use (the walk itself takes no mutex: the layer-lock mutex is held).
std::vector<SM_LAYER_LOCK> layer_locks() {
  // The callback captures nothing, so it finds the vector through this static pointer. The pointer
  // is set and cleared while the layer-lock mutex is held, which keeps two walks from sharing it.
  static std::vector<SM_LAYER_LOCK>* collecting = nullptr;
  std::vector<SM_LAYER_LOCK> out;
  SM_HANDLE* h = context.shared;
  if (h == nullptr || SM_mutex_lock(h, 1) != 0) return out;
  collecting = &out;
  SM_locks_display_used(h, [](const SM_LAYER_LOCK* entry) { collecting->push_back(*entry); });
  collecting = nullptr;
  SM_mutex_unlock(h, 1);
  return out;
}

SlotCounters counters(const SM_PINFO& slot) { return slot_counters(slot); }

// Longer text is cut to width - 1 characters and still terminated: "administrator" in a field of 8
// becomes "adminis".
void copy_field(char* field, std::size_t width, const std::string& text) {
  std::snprintf(field, width, "%s", text.c_str());
}

// The configuration as clients receive it: the listener's record with the host's values.
TQ_INSTANCE_CONFIG client_configuration() {
  // The default goes into a copy, so the listener's own configuration stays as it was read.
  TQ_INSTANCE_CONFIG c = *context.config;
  if (c.dbmsID == 0) c.dbmsID = kDbmsOracle;
  return c;
}

// Each reply begins with this status. The result tells only whether it was written: sending a
// failure code still returns 0, so the caller goes on to flush it.
int answer(XDR_STREAM* x, std::int32_t status) { return XDR_write_long(x, status) == 0 ? 0 : -1; }

int send_configuration(XDR_STREAM* x) {
  if (context.config == nullptr) return answer(x, TQ_FAILURE);
  const TQ_INSTANCE_CONFIG c = client_configuration();
  return answer(x, 0) == 0 && XDR_write_tq_instance_config(x, &c) == 0 ? 0 : -1;
}

int send_status(XDR_STREAM* x) {
  TQ_INSTANCE_STATUS status{};
  int rc = context.session != nullptr ? DB_instance_get_release(context.session, &status.release)
                                      : TQ_FAILURE;
  // Ends the read's transaction, after a failed read too, because this session stays open as long
  // as the listener.
  if (context.session != nullptr) DB_trans_updt_commit(context.session);
  if (rc > 0) rc = TQ_FAILURE;  // no VERSION row
  if (rc != 0) return answer(x, rc);
  status.connections = static_cast<std::int32_t>(slots().size());
  status.systemNode = 0;
  return answer(x, 0) == 0 && XDR_write_tq_instance_status(x, &status) == 0 ? 0 : -1;
}

// The records are built under state_mutex but written after its release, so a slow client does not
// hold up others that need the notes.
int send_users(XDR_STREAM* x) {
  const std::vector<SM_PINFO> live = slots();
  std::vector<TQ_INSTANCE_USER> users;
  {
    std::lock_guard<std::mutex> guard(state_mutex);
    for (const SM_PINFO& slot : live) {
      TQ_INSTANCE_USER u{};
      u.svrpid = slot.key;
      u.csTime = static_cast<std::int32_t>(slot.start_time);
      u.xdrNeeded = counters(slot).xdr;
      // A server without a note is still listed, with its system user and machine left empty.
      if (const auto it = clients.find(slot.key); it != clients.end()) {
        copy_field(u.sysname, sizeof u.sysname, it->second.system_user);
        copy_field(u.nodename, sizeof u.nodename, it->second.machine);
      }
      // The length is bounded because a name that fills all kSlotUserBytes has no terminator.
      const std::string user(
          reinterpret_cast<const char*>(slot.host_data),
          strnlen(reinterpret_cast<const char*>(slot.host_data), kSlotUserBytes));
      copy_field(u.username, sizeof u.username, user);
      users.push_back(u);
    }
  }
  if (answer(x, 0) != 0 || XDR_write_long(x, static_cast<std::int32_t>(users.size())) != 0)
    return -1;
  for (const TQ_INSTANCE_USER& u : users)
    if (XDR_write_tq_instance_user(x, &u) != 0) return -1;
  return 0;
}

int send_statistics(XDR_STREAM* x) {
  const std::vector<SM_PINFO> live = slots();
  const std::vector<SM_LAYER_LOCK> locks = layer_locks();
  if (answer(x, 0) != 0 || XDR_write_long(x, static_cast<std::int32_t>(live.size())) != 0)
    return -1;
  for (const SM_PINFO& slot : live) {
    TQ_INSTANCE_STATS s{};
    s.pid = slot.key;
    const SlotCounters c = counters(slot);
    // Every request is read once and answered once.
    s.rCount = c.requests;
    s.wCount = c.requests;
    s.opCount = c.requests;
    // Counts the locks this server holds: with lock owners 41, 41 and 52, slot 41 reports 2. Slots
    // and locks are read at different moments, so a lock whose owner is not in the slot list is
    // counted nowhere.
    for (const SM_LAYER_LOCK& l : locks) s.numLocks += l.process_id == slot.key ? 1 : 0;
    if (XDR_write_tq_instance_stats(x, &s) != 0) return -1;
  }
  return 0;
}

int send_locks(XDR_STREAM* x) {
  const std::vector<SM_LAYER_LOCK> locks = layer_locks();
  if (answer(x, 0) != 0 || XDR_write_long(x, static_cast<std::int32_t>(locks.size())) != 0)
    return -1;
  for (const SM_LAYER_LOCK& l : locks) {
    TQ_INSTANCE_LOCK lock{l.process_id, static_cast<std::int16_t>(l.layer_id), l.kind};
    if (XDR_write_tq_instance_lock(x, &lock) != 0) return -1;
  }
  return 0;
}

// The administrator's password as the client sent it (scrambled): -93 when the database does
// not take it for the administrator.
int check_password(const char* scrambled) {
  const std::size_t n = std::strlen(scrambled);
  std::vector<char> clear(n + 1, '\0');
  const int length = TQS_string_net2mem(scrambled, clear.data(), nullptr);
  int rc = TQ_ADMIN_LOGIN_NOT_ALLOWED;
  // An empty or undecodable password is refused without a database logon.
  if (length > 0) {
    const DB_HOST_CONFIG config = admin_host_config();
    DB_SESSION* session = nullptr;
    // The password is tested by a real logon in a session of its own, apart from the listener's.
    // Any failure gives the same code, even an unreachable database.
    rc = DB_instance_open_as_dba(clear.data(), &config, &session) == 0 ? 0
                                                                       : TQ_ADMIN_LOGIN_NOT_ALLOWED;
    DB_instance_close(session);
  }
  std::fill(clear.begin(), clear.end(), '\0');
  return rc;
}

int control(std::int32_t operation, std::int32_t pid) {
  switch (operation) {
    case 1:  // shutdown: the orderly stop after this answer
      if (context.stop != nullptr) context.stop->store(true);
      return 0;
    case 2:
      // Pausing affects only admin_refusal; servers already running go on.
      accepting.store(false);
      return 0;
    case 3:
      accepting.store(true);
      return 0;
    case 4: {
      // The pid must belong to a live slot, so a client cannot have an unrelated process ended.
      for (const SM_PINFO& slot : slots())
        if (slot.key == pid && pid > 0)
          return SubPrograms_TerminateProgram(pid) == 0 ? 0 : kNoSuchServer;
      return kNoSuchServer;
    }
    case 5:
      // Single failures are not reported, and new clients are still accepted unless the instance
      // was paused first.
      for (const SM_PINFO& slot : slots()) SubPrograms_TerminateProgram(slot.key);
      return 0;
    default:
      return TQ_INVALID_ARGUMENT;
  }
}

int serve_control(XDR_STREAM* x, const sockaddr_in& peer) {
  char* scrambled = nullptr;
  std::int32_t operation = 0, pid = 0;
  // All three fields are read before any check, so a refused peer still gets its answer; an
  // incomplete request gets none.
  const bool read = XDR_read_dynamic_string(x, &scrambled) == 0 &&
                    XDR_read_long(x, &operation) == 0 && XDR_read_long(x, &pid) == 0;
  int rc = TQ_NET_FAILURE;
  if (read) {
    // Only a peer on this machine may control the instance; its password is checked first.
    if (!loopback(peer)) {
      rc = TQ_NO_PERMISSIONS;
    } else {
      rc = check_password(scrambled != nullptr ? scrambled : "");
      if (rc == 0) rc = control(operation, pid);
    }
  }
  // The string is this function's to free, even when a later field could not be read.
  if (scrambled != nullptr) {
    std::memset(scrambled, 0, std::strlen(scrambled));
    std::free(scrambled);
  }
  if (!read) return TQ_NET_FAILURE;
  return answer(x, rc);
}

}  // namespace

void admin_set_context(const AdminContext& c) {
  std::lock_guard<std::mutex> guard(state_mutex);
  // Only pointers are copied: the region, session, configuration and stop flag must outlive every
  // command served.
  context = c;
}

int admin_refusal() {
  if (!accepting.load()) return kNotAccepting;
  // With maxConnections 48, the 47th live slot still lets a client in and the 48th refuses the
  // next.
  if (context.config != nullptr &&
      static_cast<std::int64_t>(slots().size()) >= context.config->maxConnections)
    return kConnectionsExceeded;
  return 0;
}

void admin_note_client(int pid, const ListenerRequest& request) {
  std::lock_guard<std::mutex> guard(state_mutex);
  // Servers whose slots are gone are forgotten here, so the notes stay as many as the slots.
  if (clients.size() > 64) {
    std::map<int, Client> kept;
    for (const SM_PINFO& slot : slots())
      if (const auto it = clients.find(slot.key); it != clients.end()) kept.insert(*it);
    // The new note is added after this swap, so it survives even if its server has no slot yet.
    clients.swap(kept);
  }
  const req4io& r = request.record;
  clients[pid] = Client{r.user.first != nullptr ? r.user.first : "",
                        r.user.second != nullptr ? r.user.second : "", r.flags & 1};
}

int serve_admin_command(int socket, const sockaddr_in& peer, std::int32_t command) {
  // Unknown codes leave before a stream exists, so nothing is written to the connection.
  if (command != kAdminConfiguration && command != kAdminStatus && command != kAdminUsers &&
      command != kAdminStatistics && command != kAdminLocks && command != kAdminControl)
    return TQ_REFUSED;
  int fd = socket;
  XDR_STREAM* x = XDR_create(&fd, 4096, 4096);
  if (x == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  int rc = -1;
  switch (command) {
    case kAdminConfiguration:
      rc = send_configuration(x);
      break;
    case kAdminStatus:
      rc = send_status(x);
      break;
    case kAdminUsers:
      rc = send_users(x);
      break;
    case kAdminStatistics:
      rc = send_statistics(x);
      break;
    case kAdminLocks:
      rc = send_locks(x);
      break;
    case kAdminControl:
      rc = serve_control(x, peer);
      break;
    default:
      break;
  }
  // Replies collect in the stream's buffer; without this flush a short one would not reach the
  // client.
  if (rc == 0 && XDR_flush(x) != 0) rc = -1;
  XDR_destroy(x, 0);
  // A refusal sent as a status counts as a completed exchange; only a broken one becomes
  // TQ_NET_FAILURE.
  return rc == 0 ? 0 : TQ_NET_FAILURE;
}

}  // namespace vek::hosts

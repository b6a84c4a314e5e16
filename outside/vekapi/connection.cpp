// Connections: the listener's handshake, the channel on the same socket, and the calls of a
// connection that are not about streams (errors, release, server time, transactions, modes).
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "outside/vekapi/api_internal.h"
#include "vek/channel.h"
#include "vek/tqs_listener.h"
#include "vek/vek_codes.h"
#include "vek/xdr_records.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_guards.h"
#include "vekapi/tqs_client.h"

namespace {

using namespace vekapi;

// Requests of the connection.
enum : int32_t {
  // Logs in through the listener and then serves each call as a request and an answer on the same
  // socket. Creation sends the login texts, keeps the ids and settings of the reply in the handle
  // and its private part, and builds a channel over the socket. A later call takes the guard with
  // TQS_connection_ok, writes a command code and its arguments, flushes, reads a status and then
  // any results. Once the guard is taken, the call must leave through TQS_connection_return or
  // leave_call, or the connection stays held.
  kGetConnectionError = 0,
  kBeginTransaction = 20,
  kCommitTransaction = 21,
  kRollbackTransaction = 22,
  kSetAutoCommit = 37,
  kGetRlsVersion = 42,
  kGetServerTime = 43,
  kApplicationIdsSet = 194,
};

// The largest MAXBLOBSIZE assumed when the listener does not say (an older one).
constexpr int32_t kDefaultMaxBlob = 1000000;

// Copies at most room - 1 characters and a terminator.
void copy_text(char* to, std::size_t room, const char* from) {
  // A null text becomes an empty one, so callers can hand over optional arguments unchecked.
  std::snprintf(to, room, "%s", from != nullptr ? from : "");
}

// The argument wins over the environment variable, and that over the fallback. An empty string
// counts as not given in both places.
std::string setting(const char* argument, const char* name, const char* fallback) {
  if (argument != nullptr && argument[0] != '\0') return argument;
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] != '\0') return value;
  return fallback;
}

// The client's own user and machine, for the listener's user list.
std::string os_user() {
  if (const passwd* p = ::getpwuid(::getuid()); p != nullptr && p->pw_name != nullptr)
    return p->pw_name;
  return "";
}

std::string machine() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the last byte stays zero and the name is
  // terminated even when it was cut off.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The transport and protocol this process speaks: "VEKTRANSPORT" XDR chooses the XDR
// transport; "VEKCLIENTRELEASE" a release number (below 81100: the old protocol).
int32_t wanted_flags() {
  const char* t = std::getenv("VEKTRANSPORT");
  return t != nullptr && strcasecmp(t, "XDR") == 0 ? 1 : 0;
}

int32_t wanted_release() {
  const char* r = std::getenv("VEKCLIENTRELEASE");
  if (r == nullptr || *r == '\0') return TQS_ADMIN_RELEASE;
  char* end = nullptr;
  const long n = std::strtol(r, &end, 10);
  // The whole text must be a number from 1 to 999999; otherwise the default release is used.
  // "81000" gives 81000, while "81000x" stops at the x and gives TQS_ADMIN_RELEASE.
  return *end == '\0' && n > 0 && n < 1000000 ? static_cast<int32_t>(n) : TQS_ADMIN_RELEASE;
}

// Clears the whole record before filling it, so nothing of an earlier failure remains. A null
// record is accepted and ignored.
void fill_error(TQ_ERROR* error, int32_t code, int32_t dbms, const char* message,
                const char* message2) {
  if (error == nullptr) return;
  *error = TQ_ERROR{};
  error->error_code = code;
  error->dbms_code = dbms;
  copy_text(error->message, sizeof error->message, message);
  copy_text(error->message2, sizeof error->message2, message2);
}

// A request without arguments answered by a status alone.
int simple_request(TQ_CONNECTION* connection, int32_t code) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  TQS_clear_connection_error(connection);
  CHANNEL* ch = connection->channel;
  int rc = TQS_srvr_command(ch, code);
  int32_t status = 0;
  // The server's own status is passed on unchanged; only a failed flush or read turns into
  // TQ_NET_FAILURE.
  if (rc == 0) rc = CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0 ? status : TQ_NET_FAILURE;
  return TQS_connection_return(connection, rc);
}

// A request with one long argument answered by a status alone.
int long_request(TQ_CONNECTION* connection, int32_t code, int32_t value) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  TQS_clear_connection_error(connection);
  CHANNEL* ch = connection->channel;
  int rc = TQS_srvr_command(ch, code);
  int32_t status = 0;
  if (rc == 0)
    rc = CH_write_long(ch, value) == 0 && CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0
             ? status
             : TQ_NET_FAILURE;
  return TQS_connection_return(connection, rc);
}

// Also serves a half-built handle, hence the null tests. The channel is destroyed before its
// socket is closed, and the private part goes after both because it holds the descriptor. Its
// mutex must no longer be held by then.
void release_connection(TQ_CONNECTION* connection) {
  if (connection->channel != nullptr) CH_destroy(connection->channel);
  connection->channel = nullptr;
  if (connection->own != nullptr && connection->own->socket >= 0) ::close(connection->own->socket);
  delete connection->own;
  delete connection;
}

}  // namespace

extern "C" {

// Returns 0 and a registered handle, or a code that is also put into the error record when one is
// given. Until the handle exists the socket is a plain local, so each failure after connecting has
// to close it; afterwards release_connection does that.
int TQ_connection_create(const char* server, const char* instance, const char* database,
                         const char* user, const char* password, TQ_ERROR* error,
                         TQ_CONNECTION** connection) {
  fill_error(error, 0, 0, "", "");
  if (connection == nullptr) {
    fill_error(error, TQ_NULL_ARGUMENT, 0, "", "");
    return TQ_NULL_ARGUMENT;
  }
  const std::string host = setting(server, "VEKSERVER", "127.0.0.1");
  const std::string service = listener_service(instance);
  auto c = std::make_unique<tq_connection_private>();
  int socket = -1;
  int rc =
      TQS_connect_to_valmon(host.c_str(), service.empty() ? nullptr : service.c_str(), &socket);
  if (rc != 0) {
    fill_error(error, rc, 0, "", "");
    return rc;
  }
  // The request's texts in buffers of their bound; the password is wiped after sending.
  auto text = [](const char* s) {
    std::vector<char> buffer(XDR_REQUEST_TEXT_MAX + 1, '\0');
    copy_text(buffer.data(), buffer.size(), s);
    return buffer;
  };
  std::vector<char> u = text(user), p = text(password), d = text(database);
  std::vector<char> me = text(os_user().c_str()), at = text(machine().c_str());
  const int32_t flags = wanted_flags();
  const int32_t release = wanted_release();
  // Compares the caller's texts, not the buffers, since those already hold cut copies. A login
  // text over the limit is thus refused instead of being sent shortened, while the client's own
  // user and machine names may be cut.
  const bool too_long = (user != nullptr && std::strlen(user) > XDR_REQUEST_TEXT_MAX) ||
                        (password != nullptr && std::strlen(password) > XDR_REQUEST_TEXT_MAX) ||
                        (database != nullptr && std::strlen(database) > XDR_REQUEST_TEXT_MAX);
  // The request only points into the buffers above, so they must live until it has been sent.
  req4io request{1, {u.data(), p.data(), d.data()}, flags, {me.data(), at.data()}, release};
  open_res reply{};
  rc = too_long ? TQ_INVALID_ARGUMENT : TQS_send_xdr_request(socket, &request);
  std::fill(p.begin(), p.end(), '\0');
  if (rc == 0) rc = TQS_retrieve_xdr_result(socket, &reply);
  // The exchange worked but the login was refused: the listener's status, DBMS code and messages
  // go to the caller. A failure of the exchange itself, handled below, has no messages.
  if (rc == 0 && reply.status != 0) {
    fill_error(error, reply.status, reply.dbms_error, reply.message, reply.message2);
    ::close(socket);
    return reply.status;
  }
  if (rc != 0) {
    fill_error(error, rc, 0, "", "");
    ::close(socket);
    return rc;
  }
  auto* handle = new TQ_CONNECTION{};
  handle->own = c.release();
  handle->own->socket = socket;
  handle->own->xdr = flags & 1;
  // A process that announces a release below TQS_ADMIN_RELEASE also gets a channel of the old
  // protocol, so announcement and channel agree.
  handle->own->old_protocol = release < TQS_ADMIN_RELEASE ? 1 : 0;
  handle->own->server_pid = reply.ids[0];
  handle->own->number = reply.ids[1];
  // The listener's settings of the instance ride in the reply's values.
  handle->max_blob_size = reply.values[0] > 0 ? reply.values[0] : kDefaultMaxBlob;
  handle->own->dbms_id = reply.values[1];
  // The first value being positive is taken as the sign that the settings were sent at all. With 0
  // there, the blob limit becomes 1000000 and the time difference -1, which turns off the check in
  // TQ_connection_get_server_time.
  handle->own->max_time_diff = reply.values[0] > 0 ? reply.values[2] : -1;
  // The channel is given the address of the socket field in the private part, so that field has to
  // be set before this point.
  handle->channel = CH_create(handle->own->xdr != 0 ? CH_XDR : CH_SOCKET, handle->own->old_protocol,
                              &handle->own->socket);
  if (handle->channel == nullptr) {
    release_connection(handle);
    fill_error(error, TQ_CLIENT_OUT_OF_MEMORY, 0, "", "");
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  // Registered only when complete, since the ok guard knows live handles by this.
  register_connection(handle);
  *connection = handle;
  return 0;
}

void TQ_connection_free(TQ_CONNECTION* connection) {
  if (connection == nullptr) return;
  // Only an unknown handle stops here. Other codes do not, so a connection whose server has failed
  // can still be freed.
  if (TQS_connection_ok(connection) == kBadConnection) return;
  forget_connection(connection);
  // Gives back the guard just taken, and any further levels, because the mutex must not be
  // destroyed while locked.
  tq_connection_private& own = *connection->own;
  while (own.depth > 0) leave_call(own);
  release_connection(connection);
}

// Asks the server for the details of its last failure. Unlike its neighbours it does not clear the
// error record first.
int TQ_connection_get_ext_error(TQ_CONNECTION* connection, TQ_ERROR* error) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  if (error == nullptr) return TQS_connection_return(connection, TQ_NULL_ARGUMENT);
  CHANNEL* ch = connection->channel;
  int rc = TQS_srvr_command(ch, kGetConnectionError);
  int32_t status = 0;
  if (rc == 0) rc = CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0 ? status : TQ_NET_FAILURE;
  if (rc == 0) {
    int32_t code = 0, dbms = 0;
    // Each message gets 4096 characters and a terminator.
    std::vector<char> m(4097, '\0'), m2(4097, '\0');
    if (CH_read_long(ch, &code) == 0 && CH_read_long(ch, &dbms) == 0 &&
        CH_read_string(ch, m.data()) == 0 && CH_read_string(ch, m2.data()) == 0) {
      fill_error(error, code, dbms, m.data(), m2.data());
    } else {
      rc = TQ_NET_FAILURE;
    }
  }
  // The error record's own request leaves the record as it was.
  if (rc == TQ_NET_FAILURE) connection->own->gone = true;
  leave_call(*connection->own);
  return rc;
}

// The server is asked once; later calls copy the stored record. If the request or the read fails,
// have_release stays false and the record is not handed out.
int TQ_connection_get_release(TQ_CONNECTION* connection, RELEASE* release) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  TQS_clear_connection_error(connection);
  if (release == nullptr) return TQS_connection_return(connection, TQ_NULL_ARGUMENT);
  tq_connection_private& own = *connection->own;
  int rc = 0;
  if (!own.have_release) {
    CHANNEL* ch = connection->channel;
    rc = TQS_srvr_command(ch, kGetRlsVersion);
    int32_t status = 0;
    if (rc == 0) rc = CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0 ? status : TQ_NET_FAILURE;
    if (rc == 0) {
      // The server writes the whole record to every peer; the channel's reader of an old
      // native peer expects the older, shorter form, which no server sends.
      const bool old_native = CH_is_old_protocol(ch) != 0 && CH_is_xdr(ch) == 0;
      const int read = old_native ? SO_read_release(ch->so_stream, &own.release)
                                  : CH_read_release(ch, &own.release);
      rc = read == 0 ? 0 : TQ_NET_FAILURE;
      own.have_release = rc == 0;
    }
  }
  if (rc == 0) *release = own.release;
  return TQS_connection_return(connection, rc);
}

// Reads the server's clock and, if the listener gave a limit, compares it with the client's. A
// negative limit skips the comparison.
int TQ_connection_get_server_time(TQ_CONNECTION* connection) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  TQS_clear_connection_error(connection);
  CHANNEL* ch = connection->channel;
  int rc = TQS_srvr_command(ch, kGetServerTime);
  int32_t status = 0;
  TQ_DATETIME at{};
  if (rc == 0) rc = CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0 ? status : TQ_NET_FAILURE;
  if (rc == 0) rc = CH_read_date(ch, &at) == 0 ? 0 : TQ_NET_FAILURE;
  if (rc == 0 && connection->own->max_time_diff >= 0) {
    std::tm t{};
    t.tm_sec = at.tm_sec;
    t.tm_min = at.tm_min;
    t.tm_hour = at.tm_hour;
    t.tm_mday = at.tm_mday;
    t.tm_mon = at.tm_mon;
    t.tm_year = at.tm_year;
    // Lets mktime work out whether daylight saving time applies. The server's fields are read as
    // local time in the client's time zone.
    t.tm_isdst = -1;
    const std::time_t server_time = std::mktime(&t);
    const double difference = std::difftime(std::time(nullptr), server_time);
    // Both directions count. With a limit of 60, a server 90 seconds ahead gives a difference of
    // -90, whose negation exceeds 60, so the result is kTimeDifference. A difference equal to the
    // limit passes.
    if (difference > connection->own->max_time_diff || -difference > connection->own->max_time_diff)
      rc = kTimeDifference;
  }
  return TQS_connection_return(connection, rc);
}

int TQ_connection_start_transaction(TQ_CONNECTION* connection) {
  return simple_request(connection, kBeginTransaction);
}

int TQ_connection_commit_transaction(TQ_CONNECTION* connection) {
  return simple_request(connection, kCommitTransaction);
}

int TQ_connection_rollback_transaction(TQ_CONNECTION* connection) {
  return simple_request(connection, kRollbackTransaction);
}

int TQ_connection_set_transaction_autocommit(TQ_CONNECTION* connection, int32_t interval) {
  // An interval below 1 is refused without a request, but the guard is still consulted first, so a
  // bad handle is reported ahead of a bad argument.
  if (interval < 1) {
    if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
    return TQS_connection_return(connection, TQ_INVALID_ARGUMENT);
  }
  return long_request(connection, kSetAutoCommit, interval);
}

// Changes only the client's side; nothing is sent to the server.
int TQ_connection_set_concurrency(TQ_CONNECTION* connection, int32_t mode) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  if (mode < TQ_UNPROTECTED_POLICY || mode > TQ_LOCK_WAIT_POLICY)
    return TQS_connection_return(connection, TQ_INVALID_ARGUMENT);
  // The new mode holds from the next call on; this call's guard is released as it was taken.
  tq_connection_private& own = *connection->own;
  own.concurrency = mode;
  // The thread that chooses the one-thread mode becomes the owner. Any other mode clears the
  // owner, so no old thread id remains.
  own.owner = mode == TQ_ONE_THREAD_POLICY ? std::this_thread::get_id() : std::thread::id{};
  return TQS_connection_return(connection, 0);
}

// A null list is allowed only with count 0, which sends the count alone and no array. With three
// ids, the number 3 goes first and then the array.
int TQ_connection_set_application_ids(TQ_CONNECTION* connection, const int32_t* ids,
                                      int32_t count) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  TQS_clear_connection_error(connection);
  if (count < 0) return TQS_connection_return(connection, TQ_INVALID_ARGUMENT);
  if (count > 0 && ids == nullptr) return TQS_connection_return(connection, TQ_NULL_ARGUMENT);
  CHANNEL* ch = connection->channel;
  int rc = TQS_srvr_command(ch, kApplicationIdsSet);
  int32_t status = 0;
  // The ids go as a list: its count, then the ids as one array.
  if (rc == 0)
    rc = CH_write_long(ch, count) == 0 && (count == 0 || CH_write_fid_array(ch, ids, count) == 0) &&
                 CH_flush(ch) == 0 && CH_read_long(ch, &status) == 0
             ? status
             : TQ_NET_FAILURE;
  return TQS_connection_return(connection, rc);
}

// Answers from the value kept at login, without a request.
int TQS_get_dbms_id(TQ_CONNECTION* connection, int32_t* id) {
  if (const int rc = TQS_connection_ok(connection); rc != 0) return rc;
  if (id == nullptr) return TQS_connection_return(connection, TQ_NULL_ARGUMENT);
  *id = connection->own->dbms_id;
  return TQS_connection_return(connection, 0);
}

}  // extern "C"

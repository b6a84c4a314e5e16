// The request loop's side of valwork: the server's state and the dispatch of one request
// by the request table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "vek/channel.h"
#include "vek/db_session.h"
#include "vek/shared_region.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_types.h"

namespace vek::hosts {

struct StreamSlot;

struct Server {
  int socket = -1;
  int32_t key = 0;       // the server's pid: the key of its process slot
  int32_t number = 0;    // its process number (see pick_number)
  uint32_t start_time = 0;
  int32_t comm_type = 0;
  int32_t old_protocol = 0;
  int32_t slot_taken = 0;
  int32_t log_ready = 0;
  DB_SESSION* session = nullptr;
  SM_HANDLE* shared = nullptr;
  CHANNEL* channel = nullptr;
  TQ_ERROR error{};  // the error record of the last failed request
  TQ_ERROR stream_error{};  // a stream's error record of the request being served
  std::map<int32_t, std::shared_ptr<StreamSlot>> streams;  // by the ids CreateStream gives
  int32_t next_stream_id = 1;
  int32_t state_id = 0;  // the state the client last set on a stream (0: none)
  std::vector<int32_t> application_ids;  // the ones ApplicationIdsSet gave last
  int listener_pid = 0;  // the listener that started this server
  // Set while a request that ends its own transaction is served: the reply's writer commits
  // before it sends status 0, so a failed commit reaches the client as the failure it is.
  bool commit_before_reply = false;
  // The instance's limits (valmond.defs): the streams a connection may hold at once (MAXSTREAMS;
  // 0: no bound) and the largest blob a client may send (MAXBLOBSIZE).
  int32_t max_streams = 25;
  int32_t max_blob_size = 1000000;
  int32_t max_time_diff = -1;  // no bound
  // The state locks one connection may hold: its share of the region's (STATELOCKS over
  // CONNECTIONS, at least 1), so that no client can take every one.
  int32_t max_state_locks = 10000 / 64;
};

// Sets the session's current state again after a rollback (nothing without one).
void restore_state(Server& server);

// Releases every stream of the connection.
void close_streams(Server& server);

// Reads one request and answers it. 0: go on; 1: the client closed the connection; a
// negative code: the connection cannot go on (a failed transfer, a code outside the table;
// -69 when the session's database connection is gone).
int serve_request(Server& server);

// The registration of table ("owner.table" or "table", the session user's) or, when table is
// null, of id: 0, -220 (table) or -219 (id), or the scan's code.
int find_registration(Server& server, const char* table, int32_t id, TQ_REGINFO* record);

// Whether the connection may do what lock (TQ_REG_APP_DDL_LOCK or TQ_REG_APP_DML_LOCK) keeps
// to the application of registration: 0, or -289 when the table's application restricts it
// and the connection does not work as that application.
int application_allows(const Server& server, const TQ_REGINFO& registration, int32_t lock);

// application_allows for the DDL of a table given by name; 0 for a table not registered.
int table_ddl_allowed(Server& server, const char* table);

// The registration of owner.table that a new layer or raster column marks: the one found, or a
// new record under a new id from the region (*made set; the caller stores it, or returns its
// id to the region when it gives up). 0 or a code.
int registration_to_mark(Server& server, const char* owner, const char* table, TQ_REGINFO* record,
                         bool* made);

}  // namespace vek::hosts

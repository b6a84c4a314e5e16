// What valwork's request handlers share: the request codes, the reply writer and the
// handler table each family of requests fills.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/system/command_names.h"
#include "outside/hosts/request_args.h"
#include "outside/hosts/valwork_requests.h"
#include "vek/channel.h"
#include "vek/db_session.h"

namespace vek::hosts {

enum Code : int32_t {
#define VEK_REQUEST(code, name, arguments, reply, served) k##name = code,
#include "outside/hosts/request_table.def"
#undef VEK_REQUEST
};

// A handler answers: 0 after it wrote status 0 and the reply's values, a non-zero status
// that the dispatch sends, or kBroken when a write to the client failed.
constexpr int kBroken = INT_MIN;
using Handler = int (*)(Server&, const Args&);
using Handlers = std::array<Handler, VEK_COMMAND_COUNT>;

// The reply's writer: the status, then each value; any failure breaks the connection. Where
// the request ends its own transaction, the commit comes first: when it fails nothing is
// written and end() gives the failure, which the dispatch sends as the status.
struct Reply {
  CHANNEL* c;
  int failed;
  bool ok;
  explicit Reply(Server& s)
      : c(s.channel),
        failed(s.commit_before_reply ? DB_trans_updt_commit(s.session) : 0),
        ok(failed == 0 && CH_write_long(s.channel, 0) == 0) {}
  Reply& l(int32_t v) {
    ok = ok && CH_write_long(c, v) == 0;
    return *this;
  }
  Reply& u(uint32_t v) {
    ok = ok && CH_write_ulong(c, v) == 0;
    return *this;
  }
  Reply& s(const char* v) {
    ok = ok && CH_write_string(c, v) == 0;
    return *this;
  }
  Reply& names(const std::vector<std::string>& v) {
    l(static_cast<int32_t>(v.size()));
    for (const std::string& n : v) s(n.c_str());
    return *this;
  }
  Reply& ids(const int32_t* v, int32_t n) {
    l(n);
    ok = ok && (n == 0 || CH_write_fid_array(c, v, n) == 0);
    return *this;
  }
  int end() {
    if (failed != 0) return failed;
    return ok && CH_flush(c) == 0 ? 0 : kBroken;
  }
};

inline int done(Server& s) { return Reply(s).end(); }

// Each family's handlers into the table.
void add_stream_handlers(Handlers& h);
void add_version_handlers(Handlers& h);
void add_lock_handlers(Handlers& h);
void add_layer_handlers(Handlers& h);
void add_raster_handlers(Handlers& h);
void add_catalog_handlers(Handlers& h);

}  // namespace vek::hosts

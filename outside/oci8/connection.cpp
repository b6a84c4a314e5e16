// The session on the PostgreSQL cluster: logon, Oracle's transaction model over pipelined
// libpq calls, describes through the catalog, and the process-wide translation cache.
#include "outside/oci8/connection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace vek::oci8 {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

// Any DDL seen moves this on, with the names of the objects it touched.
std::atomic<unsigned long> g_ddl_generation{1};

struct TranslationCache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const Translation>> entries;
  // (schema, PostgreSQL text) whose privileges a planned execute has checked, with the names
  // of its text; a grant or revoke invalidates everything
  std::map<std::string, std::set<std::string>> checked;
  // the recent DDL: generation and names (empty: anything)
  std::deque<std::pair<unsigned long, std::set<std::string>>> events;
};
TranslationCache& cache() {
  static TranslationCache c;
  return c;
}
constexpr size_t kKeptEvents = 512;

bool meets(const std::set<std::string>& changed, const std::set<std::string>& names) {
  if (changed.empty()) return true;
  for (const std::string& n : changed) {
    if (names.count(n) != 0) return true;
  }
  return false;
}

// The names of a DDL announcement: a package member (pkg__member) counts for its package.
std::set<std::string> announced_names(std::string_view payload) {
  std::set<std::string> out;
  size_t pos = 0;
  while (pos < payload.size()) {
    size_t end = payload.find(',', pos);
    if (end == std::string_view::npos) end = payload.size();
    std::string n(payload.substr(pos, end - pos));
    pos = end + 1;
    if (n.empty()) continue;
    if (const size_t sep = n.find("__"); sep != std::string::npos && sep > 0) out.insert(n.substr(0, sep));
    out.insert(std::move(n));
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Client character set of NLS_LANG (the text after its last '.') as a PostgreSQL encoding.
bool client_encoding(std::string& out) {
  const char* nls = std::getenv("NLS_LANG");
  out = "UTF8";
  if (nls == nullptr) return true;
  const char* dot = std::strrchr(nls, '.');
  if (dot == nullptr) return true;
  static const std::map<std::string, std::string> kSets = {
      {"AL32UTF8", "UTF8"},        {"UTF8", "UTF8"},          {"US7ASCII", "SQL_ASCII"},
      {"WE8MSWIN1252", "WIN1252"}, {"WE8ISO8859P1", "LATIN1"}, {"WE8ISO8859P15", "LATIN9"},
      {"EE8ISO8859P2", "LATIN2"},  {"EE8MSWIN1250", "WIN1250"}, {"CL8MSWIN1251", "WIN1251"},
      {"EL8MSWIN1253", "WIN1253"}, {"TR8MSWIN1254", "WIN1254"}, {"IW8MSWIN1255", "WIN1255"},
      {"AR8MSWIN1256", "WIN1256"}, {"BLT8MSWIN1257", "WIN1257"}, {"VN8MSWIN1258", "WIN1258"},
      {"TH8TISASCII", "WIN874"},   {"CL8KOI8R", "KOI8R"},     {"JA16SJIS", "SJIS"},
      {"JA16SJISTILDE", "SJIS"},   {"JA16EUC", "EUC_JP"},     {"ZHT16BIG5", "BIG5"},
      {"ZHT16MSWIN950", "BIG5"},   {"ZHS16GBK", "GBK"},       {"ZHS16CGB231280", "EUC_CN"},
      {"ZHS32GB18030", "GB18030"}, {"KO16MSWIN949", "UHC"},   {"KO16KSC5601", "EUC_KR"},
      {"ZHT32EUC", "EUC_TW"},
  };
  auto it = kSets.find(upper(dot + 1));
  if (it == kSets.end()) return false;
  out = it->second;
  return true;
}

// The PostgreSQL role of an Oracle user name: unquoted names fold as Oracle folds them.
std::string role_of(const std::string& user) {
  if (user.size() >= 2 && user.front() == '"' && user.back() == '"') {
    std::string inner = user.substr(1, user.size() - 2);
    bool has_lower = false;
    for (char c : inner) has_lower = has_lower || std::islower(static_cast<unsigned char>(c)) != 0;
    if (has_lower) return inner;
    for (char& c : inner) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return inner;
  }
  std::string r = user;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Faults: VEKDB_OCI8_FAULTS="ORA@N[-M]:PATTERN;..." gives Oracle error ORA on executes N to M
// (counted per process from 1) of statements whose text contains PATTERN (without regard to
// case); PATTERN LOGON counts logons. A range written FN[-M] counts fetches instead.
struct Fault {
  int ora = 0;
  bool fetch = false;
  long from = 0, to = 0;
  std::string pattern;
  long seen = 0;
};
struct Faults {
  std::mutex mu;
  std::string spec;
  std::vector<Fault> list;
};
Faults& faults() {
  static Faults f;
  return f;
}

}  // namespace

unsigned long Connection::generation() { return g_ddl_generation.load(); }

bool Connection::stale_since(unsigned long generation, const std::set<std::string>& names) {
  if (generation == g_ddl_generation.load()) return false;
  TranslationCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.events.empty() || c.events.front().first > generation + 1) return true;  // forgotten
  for (const auto& [g, changed] : c.events) {
    if (g > generation && meets(changed, names)) return true;
  }
  return false;
}

bool Connection::block_ready(const std::string& setup, const std::set<std::string>& names) const {
  auto it = blocks_.find(setup);
  return it != blocks_.end() && !stale_since(it->second, names);
}

void Connection::set_block_ready(const std::string& setup, bool ready) {
  if (ready) {
    blocks_[setup] = g_ddl_generation.load();
  } else {
    blocks_.erase(setup);
  }
}

void Connection::invalidate(std::set<std::string> names) {
  TranslationCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  if (names.empty()) {
    c.entries.clear();
    c.checked.clear();
  } else {
    for (auto it = c.entries.begin(); it != c.entries.end();) {
      it = meets(names, it->second->names) ? c.entries.erase(it) : std::next(it);
    }
    for (auto it = c.checked.begin(); it != c.checked.end();) {
      it = meets(names, it->second) ? c.checked.erase(it) : std::next(it);
    }
  }
  c.events.emplace_back(g_ddl_generation.fetch_add(1) + 1, std::move(names));
  while (c.events.size() > kKeptEvents) c.events.pop_front();
}

// After the last command's results: the sync, then out of pipeline mode; DDL announcements
// that came with the results are taken.
void Connection::end_pipeline() {
  for (PGresult* r = PQgetResult(pg_); r != nullptr; r = PQgetResult(pg_)) {
    const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (sync) break;
  }
  PQexitPipelineMode(pg_);
  check_notifications();
}

// Prepared statements that DDL since the last look made stale are retired.
void Connection::forget_stale() {
  if (ddl_generation_ == g_ddl_generation.load()) return;
  const unsigned long now = g_ddl_generation.load();
  for (auto it = prepared_.begin(); it != prepared_.end();) {
    if (stale_since(ddl_generation_, it->second.p->names)) {
      retired_.push_back(it->second.p);
      lru_.erase(it->second.use);
      it = prepared_.erase(it);
    } else {
      ++it;
    }
  }
  ddl_generation_ = now;
}

int Connection::injected_fault(std::string_view text, bool fetch) {
  Faults& fs = faults();
  std::lock_guard<std::mutex> lock(fs.mu);
  const std::string spec = env_or("VEKDB_OCI8_FAULTS", "");
  if (spec != fs.spec) {
    fs.spec = spec;
    fs.list.clear();
    size_t pos = 0;
    while (pos < spec.size()) {
      size_t end = spec.find(';', pos);
      if (end == std::string::npos) end = spec.size();
      const std::string item = spec.substr(pos, end - pos);
      pos = end + 1;
      const size_t at = item.find('@');
      const size_t colon = item.find(':');
      if (at == std::string::npos || colon == std::string::npos || colon < at) continue;
      Fault f;
      f.ora = std::atoi(item.substr(0, at).c_str());
      std::string range = item.substr(at + 1, colon - at - 1);
      if (!range.empty() && (range[0] == 'F' || range[0] == 'f')) {
        f.fetch = true;
        range.erase(0, 1);
      }
      const size_t dash = range.find('-');
      f.from = std::atol(range.substr(0, dash).c_str());
      f.to = dash == std::string::npos ? f.from : std::atol(range.substr(dash + 1).c_str());
      f.pattern = upper(item.substr(colon + 1));
      fs.list.push_back(f);
    }
  }
  const std::string up = upper(std::string(text));
  for (Fault& f : fs.list) {
    if (f.fetch != fetch || up.find(f.pattern) == std::string::npos) continue;
    ++f.seen;
    if (f.seen >= f.from && f.seen <= f.to) return f.ora;
  }
  return 0;
}

std::unique_ptr<Connection> Connection::open(const std::string& user, const std::string& password,
                                             Failure& f) {
  if (password.empty()) {
    f = {1005, ora_text(1005), "", "", ""};
    return nullptr;
  }
  if (int ora = injected_fault("LOGON"); ora != 0) {
    f = {ora, ora_text(ora), "", "", ""};
    return nullptr;
  }
  std::string encoding;
  if (!client_encoding(encoding)) {
    f = {12705, ora_text(12705), "", "", ""};
    return nullptr;
  }
  const std::string host = env_or("VEKDB_SOCKET_DIR", "/tmp");
  const std::string port = env_or("VEKDB_PORT", "5432");
  const std::string db = env_or("VEKDB_DATABASE", "vek");
  const std::string role = role_of(user);
  const std::string options =
      "-c search_path=\"$user\",vek_oci8,oracle,pg_catalog,public -c DateStyle=ISO,YMD "
      "-c extra_float_digits=1 -c lock_timeout=0 -c jit=off "
      // the quoting of literals relies on it, whatever the role or database says
      "-c standard_conforming_strings=on";
  const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding",
                        "options", "application_name", nullptr};
  const char* values[] = {host.c_str(),     port.c_str(),     db.c_str(),
                          role.c_str(),     password.c_str(), encoding.c_str(),
                          options.c_str(),  "vek oci8",       nullptr};
  PGconn* pg = PQconnectdbParams(keys, values, 0);
  if (PQstatus(pg) != CONNECTION_OK) {
    const std::string m = PQerrorMessage(pg);
    PQfinish(pg);
    // Oracle's numbers, with the server's own reason in the text
    std::string reason = m;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    int ora = 1034;
    std::string text;
    if (m.find("database \"") != std::string::npos && m.find("does not exist") != std::string::npos) {
      ora = 12154;  // a missing database is no wrong password
      text = ora_text(ora) + " (database \"" + db + "\")";
    } else if (m.find("password authentication failed") != std::string::npos ||
               m.find("does not exist") != std::string::npos ||
               m.find("not permitted to log in") != std::string::npos) {
      ora = 1017;
    } else if (m.find("starting up") != std::string::npos ||
               m.find("shutting down") != std::string::npos) {
      ora = 1033;
    }
    if (ora == 1034 || ora == 1033) {
      text = ora_text(ora) + " (socket " + host + "/.s.PGSQL." + port + ": " + reason + ")";
    }
    f = {ora, text.empty() ? ora_text(ora) : text, "", reason, ""};
    return nullptr;
  }
  // server notices (such as a COMMIT outside a transaction) are not the caller's business
  PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);
  std::unique_ptr<Connection> c(new Connection());
  c->pg_ = pg;
  c->cancel_ = PQgetCancel(pg);
  c->schema_ = role;
  c->use_savepoint_ = env_or("VEKDB_OCI8_SAVEPOINTS", "1") != "0";
  c->ddl_generation_ = g_ddl_generation.load();
  // DDL anywhere in the database is announced on this channel
  PQclear(PQexec(pg, "LISTEN vek_oci8_ddl"));
  // the transaction commands of every statement, parsed once
  for (const auto& [name, sql] : {std::pair<const char*, const char*>{"vek_begin", "BEGIN"},
                                  {"vek_sp", "SAVEPOINT vek_stmt"},
                                  {"vek_release", "RELEASE SAVEPOINT vek_stmt"}}) {
    PQclear(PQprepare(pg, name, sql, 0, nullptr));
  }
  return c;
}

Connection::~Connection() {
  // cursors outlive the session only as holders of the rows already read
  for (Cursor* c : cursors_) {
    if (c == streaming_) {  // its query goes with the connection
      c->failure_ = std::make_unique<Failure>(Failure{3114, ora_text(3114), "08006", "", ""});
      c->discard();
    }
    c->conn_ = nullptr;
  }
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
  if (pg_ != nullptr) PQfinish(pg_);
}

bool Connection::cancel() {
  if (cancel_ == nullptr) return false;
  char why[256];
  return PQcancel(cancel_, why, sizeof why) == 1;
}

bool Connection::lost(Failure& f) {
  if (pg_ != nullptr && PQstatus(pg_) == CONNECTION_OK) return false;
  broken_ = true;
  ended();
  f = {3114, ora_text(3114), "08006", "", ""};
  return true;
}

bool Connection::fail_from(PGresult* r, const Translation* t, Failure& f) {
  ServerError e;
  auto field = [&](int code) {
    const char* v = r != nullptr ? PQresultErrorField(r, code) : nullptr;
    return std::string(v != nullptr ? v : "");
  };
  e.sqlstate = field(PG_DIAG_SQLSTATE);
  e.message = field(PG_DIAG_MESSAGE_PRIMARY);
  e.constraint = field(PG_DIAG_CONSTRAINT_NAME);
  e.schema = field(PG_DIAG_SCHEMA_NAME);
  e.table = field(PG_DIAG_TABLE_NAME);
  e.column = field(PG_DIAG_COLUMN_NAME);
  if (e.sqlstate.empty() && lost(f)) return false;
  if (e.message.empty()) e.message = PQerrorMessage(pg_);
  const std::string verb = t != nullptr ? t->verb : std::string();
  const std::string stmt = t != nullptr && !t->statements.empty() ? t->statements[0] : "";
  int ora = ora_for(e, verb, stmt);
  // the server's syntax error, as Oracle's parser names the fault
  if (ora == 900 && e.sqlstate == "42601" && t != nullptr && t->syntax != 0) ora = t->syntax;
  if (ora == 3114) broken_ = true;
  f = {ora, ora_message(ora, e), e.sqlstate, e.message, field(PG_DIAG_CONTEXT)};
  return false;
}

bool Connection::simple(const std::string& sql, Failure& f, const Translation* t) {
  settle();
  PGresult* r = PQexec(pg_, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) fail_from(r, t, f);
  PQclear(r);
  return ok;
}

std::shared_ptr<const Translation> Connection::translation(const std::string& text) {
  if (!broken_ && PQconsumeInput(pg_) == 1) check_notifications();
  TranslationCache& c = cache();
  const std::string key = schema_ + '\0' + text;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.entries.find(key);
    if (it != c.entries.end()) return it->second;
  }
  auto t = std::make_shared<const Translation>(translate(text, this));
  if (t->holds_password) return t;  // a password is never kept
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.entries.size() > 4096) {
    c.entries.clear();
    c.checked.clear();
  }
  c.entries[key] = t;
  return t;
}

std::optional<TableColumns> Connection::columns(const std::string& name) {
  if (broken_) return std::nullopt;
  settle();
  const char* values[] = {name.c_str()};
  PGresult* r = PQexecParams(pg_,
                             "SELECT key, array_to_string(columns, ','), hidden "
                             "FROM vek_oci8.table_columns($1)",
                             1, nullptr, values, nullptr, nullptr, 0);
  std::optional<TableColumns> out;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQgetisnull(r, 0, 0) == 0) {
    TableColumns tc;
    tc.key = PQgetvalue(r, 0, 0);
    std::string list = PQgetvalue(r, 0, 1);
    size_t pos = 0;
    while (!list.empty() && pos <= list.size()) {
      size_t end = list.find(',', pos);
      if (end == std::string::npos) end = list.size();
      tc.columns.push_back(list.substr(pos, end - pos));
      pos = end + 1;
    }
    tc.hidden_rowid = std::strcmp(PQgetvalue(r, 0, 2), "t") == 0;
    out = std::move(tc);
  }
  PQclear(r);
  return out;
}

std::vector<IndexLead> Connection::leading_index_columns(const std::string& name) {
  std::vector<IndexLead> out;
  if (broken_) return out;
  settle();
  const char* values[] = {name.c_str()};
  PGresult* r = PQexecParams(
      pg_,
      "SELECT a1.attname, a2.attname, format_type(a1.atttypid, a1.atttypmod) FROM pg_index i "
      "JOIN pg_attribute a1 ON a1.attrelid = i.indrelid AND a1.attnum = i.indkey[0] "
      "JOIN pg_attribute a2 ON a2.attrelid = i.indrelid AND a2.attnum = i.indkey[1] "
      "WHERE i.indrelid = to_regclass($1) AND i.indnkeyatts > 1 "
      "AND (a1.atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype) OR "
      "(a1.atttypid = 'numeric'::regtype AND a1.atttypmod >= 4 AND "
      "((a1.atttypmod - 4) & 65535) = 0))",
      1, nullptr, values, nullptr, nullptr, 0);
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(r); ++i)
      out.push_back({PQgetvalue(r, i, 0), PQgetvalue(r, i, 1), PQgetvalue(r, i, 2)});
  }
  PQclear(r);
  return out;
}

std::set<std::string> Connection::not_null_columns(const std::string& name) {
  std::set<std::string> out;
  if (broken_) return out;
  settle();
  const char* values[] = {name.c_str()};
  PGresult* r = PQexecParams(pg_,
                             "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1) "
                             "AND attnum > 0 AND NOT attisdropped AND attnotnull",
                             1, nullptr, values, nullptr, nullptr, 0);
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(r); ++i) out.insert(PQgetvalue(r, i, 0));
  }
  PQclear(r);
  return out;
}

std::shared_ptr<Prepared> Connection::prepare(const std::string& sql, const Translation& t,
                                              Failure& f, const std::vector<Oid>* types) {
  if (broken_ || lost(f)) {
    f = {3114, ora_text(3114), "08006", "", ""};
    return nullptr;
  }
  if (t.ora != 0) {
    f = {t.ora, ora_text(t.ora), "", "", ""};
    return nullptr;
  }
  forget_stale();
  std::string key = sql;
  if (types != nullptr) {
    key += '\0';
    for (Oid o : *types) key += std::to_string(o) + ",";
  }
  auto it = prepared_.find(key);
  if (it != prepared_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.use);
    return it->second.p;
  }
  settle();
  auto p = std::make_shared<Prepared>();
  p->name = "vek_" + std::to_string(++next_name_);
  p->sql = sql;
  p->names = t.names;
  // PREPARE leaves privileges to the executor: the first prepare of a query or DML text also
  // plans an execute (EXPLAIN, nothing runs), so that a missing privilege shows here, as it
  // does on Oracle.
  const std::string check_key = schema_ + '\0' + key;
  bool check = false;
  if (t.kind == StmtKind::kSelect || t.kind == StmtKind::kInsert ||
      t.kind == StmtKind::kUpdate || t.kind == StmtKind::kDelete) {
    TranslationCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    check = c.checked.count(check_key) == 0;
  }
  std::string explain;
  if (check) {
    const size_t n = types != nullptr ? types->size() : t.params.size();
    explain = "EXPLAIN (COSTS OFF) EXECUTE " + p->name;
    for (size_t k = 0; k < n; ++k) explain += k == 0 ? "(NULL" : ", NULL";
    if (n > 0) explain += ")";
  }
  PQenterPipelineMode(pg_);
  // statements dropped after DDL go with this round trip (outside transactions only, so that
  // a failure cannot touch the caller's work)
  int dropped = 0;
  if (!in_tx_) {
    for (auto old = retired_.begin(); old != retired_.end();) {
      if (old->use_count() > 1) {  // a statement handle still executes it
        ++old;
        continue;
      }
      const std::string dealloc = "DEALLOCATE " + (*old)->name;
      PQsendQueryParams(pg_, dealloc.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
      ++dropped;
      old = retired_.erase(old);
    }
  }

  if (in_tx_) PQsendQueryParams(pg_, "SAVEPOINT vek_prepare", 0, nullptr, nullptr, nullptr, nullptr, 0);
  PQsendPrepare(pg_, p->name.c_str(), sql.c_str(),
                types != nullptr ? static_cast<int>(types->size()) : 0,
                types != nullptr ? types->data() : nullptr);
  PQsendDescribePrepared(pg_, p->name.c_str());
  if (check) PQsendQueryParams(pg_, explain.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (in_tx_) {
    PQsendQueryParams(pg_, "RELEASE SAVEPOINT vek_prepare", 0, nullptr, nullptr, nullptr, nullptr, 0);
  }
  PQpipelineSync(pg_);
  const int first = in_tx_ ? 1 : 0;  // index of the PREPARE
  const int commands = first + 2 + (check ? 1 : 0) + (in_tx_ ? 1 : 0);
  bool ok = true;            // the statement is prepared
  bool aborted = false;      // the pipeline failed (its transaction needs mending)
  bool denied = false;       // the planned execute met a missing privilege
  bool checked = false;      // the planned execute went through
  for (int k = 0; k < dropped; ++k) {
    for (PGresult* r = PQgetResult(pg_); r != nullptr; r = PQgetResult(pg_)) PQclear(r);
  }
  for (int k = 0; k < commands; ++k) {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) {
      ok = false;
      lost(f);
      break;
    }
    const ExecStatusType st = PQresultStatus(r);
    const bool is_check = check && k == first + 2;
    if (st == PGRES_FATAL_ERROR || st == PGRES_PIPELINE_ABORTED) {
      if (is_check && st == PGRES_FATAL_ERROR) {
        // only a privilege failure counts: anything else the execute itself will report
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        if (ok && state != nullptr && std::strcmp(state, "42501") == 0) {
          fail_from(r, &t, f);
          denied = true;
        }
      } else if (ok && !aborted) {
        if (st == PGRES_FATAL_ERROR) {
          fail_from(r, &t, f);
        } else {
          f = {600, ora_text(600, "pipeline aborted"), "", "", ""};
        }
        if (k <= first + 1) ok = false;
      }
      aborted = true;
      PQclear(r);
    } else if (k == first + 1 && st == PGRES_COMMAND_OK) {
      p->desc = r;
    } else {
      if (is_check) checked = true;
      PQclear(r);
    }
    while ((r = PQgetResult(pg_)) != nullptr) PQclear(r);
  }
  end_pipeline();
  if (aborted && !broken_ && in_tx_) {
    Failure ignored;
    simple("ROLLBACK TO SAVEPOINT vek_prepare; RELEASE SAVEPOINT vek_prepare", ignored);
  }
  if (ok && denied) {
    retired_.push_back(p);  // prepared, but refused: dropped with a later prepare
    refine_privilege_error(f);
    return nullptr;
  }
  if (!ok) return nullptr;
  if (checked) {
    TranslationCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.checked.size() > 4096) c.checked.clear();
    c.checked.emplace(check_key, t.names);
  }
  if (p->desc != nullptr) {
    p->nparams = PQnparams(p->desc);
    for (int k = 0; k < p->nparams; ++k) p->param_types.push_back(PQparamtype(p->desc, k));
    for (int k = 0; k < PQnfields(p->desc); ++k) p->column_types.push_back(PQftype(p->desc, k));
  }
  lru_.push_front(key);
  prepared_[key] = Cached{p, lru_.begin()};
  while (prepared_.size() > kMaxPrepared) {  // the least recently prepared goes
    auto last = prepared_.find(lru_.back());
    retired_.push_back(last->second.p);
    prepared_.erase(last);
    lru_.pop_back();
  }
  return p;
}

// Oracle does not reveal that an object exists to a user who holds no privilege on it.
void Connection::refine_privilege_error(Failure& f) {
  if (f.ora != 1031 || broken_) return;
  const std::string schema_marker = "permission denied for schema";
  if (f.server_message.find(schema_marker) != std::string::npos) {
    f = {942, ora_text(942), f.sqlstate, f.server_message, ""};
    return;
  }
  settle();
  const std::string marker = "permission denied for table ";
  const size_t at = f.server_message.find(marker);
  if (at == std::string::npos) return;
  std::string rel = f.server_message.substr(at + marker.size());
  while (!rel.empty() && (rel.back() == ']' || rel.back() == ' ')) rel.pop_back();
  const char* values[] = {rel.c_str()};
  // The server names the table without its schema. A table of that name the user owns is not
  // the one refused (an owner holds every privilege), so it does not count: a user without the
  // grant on owner.t who has a t of his own is told owner.t does not exist.
  PGresult* r = PQexecParams(pg_,
                             "SELECT coalesce(bool_or(has_table_privilege(c.oid, "
                             "'SELECT, INSERT, UPDATE, DELETE, REFERENCES, TRIGGER')), false) "
                             "FROM pg_class c WHERE c.relname = $1 AND NOT pg_has_role(c.relowner, "
                             "'USAGE')",
                             1, nullptr, values, nullptr, nullptr, 0);
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
      std::strcmp(PQgetvalue(r, 0, 0), "f") == 0) {
    f = {942, ora_text(942), f.sqlstate, f.server_message, ""};
  }
  PQclear(r);
}

// A DDL statement of any session (of any process) makes cached translations stale.
void Connection::check_notifications() {
  while (PGnotify* n = PQnotifies(pg_)) {
    std::set<std::string> names = announced_names(n->extra != nullptr ? n->extra : "");
    PQfreemem(n);
    invalidate(std::move(names));
  }
}

void Connection::recover(bool began, bool savepoint) {
  Failure ignored;
  if (broken_) return;
  if (savepoint) {
    // back to the savepoint, which stays: it still follows the last change
    standing_ = simple("ROLLBACK TO SAVEPOINT vek_stmt", ignored);
    if (!standing_) {
      simple("ROLLBACK", ignored);
      ended();
    }
  } else if (began || in_tx_) {
    simple("ROLLBACK", ignored);
    ended();
  }
}

bool Connection::run(const Prepared& p, const std::vector<std::vector<Param>>& rows,
                     bool in_transaction, bool commit_after, const Translation& t, RunResult& out,
                     Failure& f) {
  if (rows.size() > 1 && (t.kind == StmtKind::kInsert || t.kind == StmtKind::kDelete) &&
      in_transaction &&
      p.nparams > 0 && !t.statements.empty() && !broken_) {
    if (run_values(p, rows, commit_after, t, out, f)) return true;
    if (broken_) return false;
    // the row that failed, with the rows before it kept
    for (PGresult* r : out.results) PQclear(r);
    out.results.clear();
    out.rows_in_order = false;
    out.affected = 0;
    out.failed_iteration = -1;
    f = Failure{};
  }
  return run_each(p, rows, in_transaction, commit_after, t, out, f);
}

namespace {

// The parts of "INSERT ... VALUES (row)" around the row, when the row's group ends the text or
// only a RETURNING list without parameters follows it (each row returns its own row, in the
// order of the VALUES list); literals and quoted names are skipped.
bool split_values(const std::string& sql, size_t& open, size_t& close) {
  if (sql.compare(0, 6, "INSERT") != 0) return false;
  int depth = 0;
  open = std::string::npos;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const size_t end = sql.find(c, i + 1);
      if (end == std::string::npos) return false;
      i = end;
      continue;
    }
    if (c == '(') {
      if (depth == 0 && open == std::string::npos && i >= 7 &&
          sql.compare(i - 7, 7, "VALUES ") == 0) {
        open = i;
      }
      ++depth;
    } else if (c == ')') {
      --depth;
      if (depth == 0 && open != std::string::npos) {
        close = i;
        size_t k = i + 1;
        while (k < sql.size() && (sql[k] == ' ' || sql[k] == '\n')) ++k;
        if (k == sql.size()) return true;
        return sql.compare(k, 10, "RETURNING ") == 0 &&
               sql.find('$', k) == std::string::npos;
      }
    }
  }
  return false;
}

// The text with every $k (outside literals and quoted names) written as name(k).
template <typename Name>
std::string renamed_params(std::string_view text, Name name) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const size_t end = text.find(c, i + 1);
      if (end == std::string_view::npos) {
        out.append(text.substr(i));
        break;
      }
      out.append(text.substr(i, end - i + 1));
      i = end;
      continue;
    }
    if (c == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      size_t j = i + 1;
      int k = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') k = k * 10 + (text[j++] - '0');
      out += name(k);
      i = j - 1;
      continue;
    }
    out += c;
  }
  return out;
}

// The row group with every $k moved on by offset.
std::string shifted_row(std::string_view row, int offset) {
  return renamed_params(row, [offset](int k) { return "$" + std::to_string(k + offset); });
}

// "DELETE FROM target [alias] WHERE condition" split before its WHERE, when the condition
// tests each row by itself and the parameters: no subquery (it would see the rows earlier
// iterations deleted), no RETURNING, no row-address limit, no USING. Iterations that reach
// one row delete it once, and the rows deleted by all iterations are the rows some iteration
// matches: the rows and the count are those of the iterations run in turn.
bool split_delete(const std::string& sql, size_t& where, std::string& target) {
  auto upper_at = [&](size_t i, std::string_view w) {
    if (i + w.size() > sql.size()) return false;
    for (size_t k = 0; k < w.size(); ++k) {
      if (std::toupper(static_cast<unsigned char>(sql[i + k])) != w[k]) return false;
    }
    const size_t e = i + w.size();
    return e == sql.size() || !(std::isalnum(static_cast<unsigned char>(sql[e])) != 0 || sql[e] == '_');
  };
  if (!upper_at(0, "DELETE") || sql.size() < 12 || !upper_at(7, "FROM")) return false;
  size_t b = 12;
  size_t e = b;
  while (e < sql.size() && sql[e] != ' ' && sql[e] != '\n') ++e;
  target = sql.substr(b, e - b);
  if (target.empty() || target.find('"') != std::string::npos) return false;
  where = std::string::npos;
  int depth = 0;
  bool param = false;
  for (size_t i = e; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const size_t end = sql.find(c, i + 1);
      if (end == std::string::npos) return false;
      i = end;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == '$') param = true;
    const bool word_start = std::isalpha(static_cast<unsigned char>(c)) != 0 &&
                            (i == 0 || !(std::isalnum(static_cast<unsigned char>(sql[i - 1])) != 0 ||
                                         sql[i - 1] == '_' || sql[i - 1] == '.'));
    if (!word_start) continue;
    for (std::string_view w : {"SELECT", "RETURNING", "CTID", "USING", "ROWNUM"}) {
      if (upper_at(i, w)) return false;
    }
    if (depth == 0 && where == std::string::npos && upper_at(i, "WHERE")) where = i;
  }
  return param && where != std::string::npos;
}

// The text with every $k read from the VALUES row instead (vek_v.pk).
std::string params_from_values(std::string_view text) {
  return renamed_params(text, [](int k) { return "vek_v.p" + std::to_string(k); });
}

// Rows of one multi-row statement: the server takes at most 65535 parameters.
constexpr size_t kValuesChunk = 500;

}  // namespace

std::shared_ptr<Prepared> Connection::prepare_values(const Prepared& p, const Translation& t,
                                                     size_t n) {
  const std::string& sql = t.statements[0];
  if (t.kind == StmtKind::kDelete) return prepare_delete(p, t, n);
  size_t open = 0;
  size_t close = 0;
  if (!split_values(sql, open, close)) return nullptr;
  const std::string_view row(sql.data() + open, close - open + 1);
  std::string multi = sql.substr(0, open);
  multi.reserve(sql.size() + n * (row.size() + 8));
  const std::string tail = sql.substr(close + 1);
  std::vector<Oid> types;
  types.reserve(n * p.param_types.size());
  for (size_t r = 0; r < n; ++r) {
    if (r > 0) multi += ", ";
    multi += shifted_row(row, static_cast<int>(r) * p.nparams);
    types.insert(types.end(), p.param_types.begin(), p.param_types.end());
  }
  multi += tail;
  Translation plain;  // the single-row text was checked: no privilege probe again
  plain.kind = StmtKind::kOther;
  plain.names = t.names;
  Failure ignored;
  return prepare(multi, plain, ignored, &types);
}

// DELETE FROM target [alias] USING (VALUES (row 1), ...) AS vek_v(p1, ...) WHERE condition,
// for a table without triggers of its own (they could see the order of the iterations) and
// without a foreign key to itself (a cascade would delete rows a later iteration counts).
std::shared_ptr<Prepared> Connection::prepare_delete(const Prepared& p, const Translation& t,
                                                     size_t n) {
  const std::string& sql = t.statements[0];
  size_t where = 0;
  std::string target;
  if (p.delete_form == 0 || !split_delete(sql, where, target)) {
    p.delete_form = 0;
    return nullptr;
  }
  if (p.delete_form < 0) {
    settle();
    const char* values[] = {target.c_str()};
    PGresult* r = PQexecParams(
        pg_,
        "SELECT c.relkind IN ('r', 'p') AND NOT EXISTS (SELECT 1 FROM pg_trigger g WHERE g.tgrelid = "
        "c.oid AND NOT g.tgisinternal) AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.contype "
        "= 'f' AND k.conrelid = c.oid AND k.confrelid = c.oid) FROM pg_class c WHERE c.oid = "
        "to_regclass($1)",
        1, nullptr, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
                    std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
    PQclear(r);
    p.delete_form = ok ? 1 : 0;
    if (!ok) return nullptr;
  }
  const std::string cond = params_from_values(std::string_view(sql).substr(where));
  std::string row = "(";
  for (int k = 1; k <= p.nparams; ++k) row += (k > 1 ? ", $" : "$") + std::to_string(k);
  row += ")";
  std::string multi = sql.substr(0, where) + "USING (VALUES ";
  std::vector<Oid> types;
  types.reserve(n * p.param_types.size());
  for (size_t r = 0; r < n; ++r) {
    if (r > 0) multi += ", ";
    multi += shifted_row(row, static_cast<int>(r) * p.nparams);
    types.insert(types.end(), p.param_types.begin(), p.param_types.end());
  }
  multi += ") AS vek_v(";
  for (int k = 1; k <= p.nparams; ++k) multi += (k > 1 ? ", p" : "p") + std::to_string(k);
  multi += ") " + cond;
  Translation plain;
  plain.kind = StmtKind::kOther;
  plain.names = t.names;
  Failure ignored;
  return prepare(multi, plain, ignored, &types);
}

bool Connection::run_values(const Prepared& p, const std::vector<std::vector<Param>>& rows,
                            bool commit_after, const Translation& t,
                            RunResult& out, Failure& f) {
  if (static_cast<size_t>(p.nparams) * std::min(rows.size(), kValuesChunk) > 65535) return false;
  for (const std::vector<Param>& row : rows) {
    if (row.size() != static_cast<size_t>(p.nparams)) return false;
  }
  // chunks of kValuesChunk rows, the last one shorter
  std::vector<std::shared_ptr<Prepared>> stmts;
  std::vector<size_t> sizes;
  for (size_t at = 0; at < rows.size(); at += kValuesChunk) {
    const size_t n = std::min(kValuesChunk, rows.size() - at);
    std::shared_ptr<Prepared> m;
    if (n > 1) {
      std::shared_ptr<Prepared>& form = p.row_forms[n];
      if (!form) form = prepare_values(p, t, n);
      if (!form) return false;
      m = form;
    }
    stmts.push_back(std::move(m));
    sizes.push_back(n);
  }
  if (broken_ || lost(f)) return false;
  settle();
  const bool began = !in_tx_;
  const bool savepoint = in_tx_ && tx_ran_ && use_savepoint_;
  const bool standing = savepoint && standing_;
  PQenterPipelineMode(pg_);
  int commands = 0;
  if (began) {
    PQsendQueryPrepared(pg_, "vek_begin", 0, nullptr, nullptr, nullptr, 0);
    ++commands;
  }
  if (savepoint && !standing) {
    PQsendQueryPrepared(pg_, "vek_sp", 0, nullptr, nullptr, nullptr, 0);
    ++commands;
  }
  const int first_stmt = commands;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  size_t at = 0;
  for (size_t c = 0; c < stmts.size(); ++c) {
    values.clear();
    lengths.clear();
    formats.clear();
    for (size_t r = at; r < at + sizes[c]; ++r) {
      for (const Param& v : rows[r]) {
        values.push_back(v.value ? v.value->data() : nullptr);
        lengths.push_back(v.value ? static_cast<int>(v.value->size()) : 0);
        formats.push_back(v.binary ? 1 : 0);
      }
    }
    const std::string& name = stmts[c] ? stmts[c]->name : p.name;
    PQsendQueryPrepared(pg_, name.c_str(), static_cast<int>(values.size()), values.data(),
                        lengths.data(), formats.data(), 0);
    ++commands;
    at += sizes[c];
  }
  const int stmt_end = commands;
  if (savepoint) {
    PQsendQueryPrepared(pg_, "vek_release", 0, nullptr, nullptr, nullptr, 0);
    ++commands;
  }
  if (standing && !commit_after) {  // the savepoint stands again after the change
    PQsendQueryPrepared(pg_, "vek_sp", 0, nullptr, nullptr, nullptr, 0);
    ++commands;
  }
  const bool commit_now = commit_after;
  if (commit_now) {
    PQsendQueryParams(pg_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
    ++commands;
  }
  PQpipelineSync(pg_);
  bool ok = true;
  for (int k = 0; k < commands; ++k) {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) {
      if (ok) lost(f);
      ok = false;
      break;
    }
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR || st == PGRES_PIPELINE_ABORTED) {
      if (ok && st == PGRES_FATAL_ERROR) fail_from(r, &t, f);
      ok = false;
    } else if (k >= first_stmt && k < stmt_end &&
               (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)) {
      out.affected += std::atol(PQcmdTuples(r));
      if (st == PGRES_TUPLES_OK) {  // RETURNING: the rows of the iterations, in order
        out.results.push_back(r);
        out.rows_in_order = true;
        r = nullptr;
      }
    }
    PQclear(r);
    while ((r = PQgetResult(pg_)) != nullptr) PQclear(r);
  }
  end_pipeline();
  if (!ok) {
    if (f.ora == 0) lost(f);
    recover(began, savepoint);
    return false;
  }
  in_tx_ = !commit_now;
  tx_ran_ = !commit_now;
  standing_ = standing && !commit_now;
  if (commit_now) ended();
  return true;
}

bool Connection::run_each(const Prepared& p, const std::vector<std::vector<Param>>& rows,
                          bool in_transaction, bool commit_after, const Translation& t,
                          RunResult& out, Failure& f) {
  if (broken_ || lost(f)) return false;
  settle();
  const bool began = in_transaction && !in_tx_;
  const bool savepoint = in_transaction && in_tx_ && tx_ran_ && use_savepoint_;
  const bool standing = savepoint && standing_;
  PQenterPipelineMode(pg_);
  int commands = 0;
  auto send = [&](const char* sql) {
    PQsendQueryParams(pg_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ++commands;
  };
  auto send_prepared = [&](const char* name) {
    PQsendQueryPrepared(pg_, name, 0, nullptr, nullptr, nullptr, 0);
    ++commands;
  };
  if (began) send_prepared("vek_begin");
  if (savepoint && !standing) send_prepared("vek_sp");
  const int first_stmt = commands;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const std::vector<Param>& row : rows) {
    values.assign(row.size(), nullptr);
    lengths.assign(row.size(), 0);
    formats.assign(row.size(), 0);
    for (size_t k = 0; k < row.size(); ++k) {
      if (row[k].value) {
        values[k] = row[k].value->data();
        lengths[k] = static_cast<int>(row[k].value->size());
        formats[k] = row[k].binary ? 1 : 0;
      }
    }
    PQsendQueryPrepared(pg_, p.name.c_str(), static_cast<int>(row.size()), values.data(),
                        lengths.data(), formats.data(), 0);
    ++commands;
  }
  if (savepoint) send_prepared("vek_release");
  const bool commit_now = commit_after && (began || in_tx_);
  if (standing && !commit_now) send_prepared("vek_sp");
  if (commit_now) send("COMMIT");
  PQpipelineSync(pg_);
  bool ok = true;
  for (int k = 0; k < commands; ++k) {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) {
      if (ok) lost(f);
      ok = false;
      break;
    }
    const ExecStatusType st = PQresultStatus(r);
    const bool is_stmt = k >= first_stmt && k < first_stmt + static_cast<int>(rows.size());
    if (st == PGRES_FATAL_ERROR) {
      if (ok) {
        fail_from(r, &t, f);
        if (is_stmt) out.failed_iteration = k - first_stmt;
      }
      ok = false;
      PQclear(r);
    } else if (is_stmt && (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK)) {
      out.affected += std::atol(PQcmdTuples(r));
      out.results.push_back(r);
    } else {
      PQclear(r);
    }
    while ((r = PQgetResult(pg_)) != nullptr) PQclear(r);
  }
  end_pipeline();
  if (!ok) {
    if (f.ora == 0) lost(f);
    recover(began, savepoint);
    refine_privilege_error(f);
    // An array statement keeps the rows before the failing one, as Oracle does.
    if (out.failed_iteration > 0 && !broken_) {
      std::vector<std::vector<Param>> before(rows.begin(), rows.begin() + out.failed_iteration);
      RunResult again;
      Failure ignored;
      const int failed = out.failed_iteration;
      for (PGresult* r : out.results) PQclear(r);
      out.results.clear();
      out.affected = 0;
      if (run_each(p, before, in_transaction, false, t, again, ignored)) {
        out.affected = again.affected;
        out.results.swap(again.results);
      }
      out.failed_iteration = failed;
    }
    return false;
  }
  if (in_transaction) {
    in_tx_ = true;
    tx_ran_ = true;
  }
  if (commit_now) ended();
  return true;
}

bool Connection::run_ddl(const std::vector<std::string>& statements, const Translation& t,
                         Failure& f) {
  if (broken_ || lost(f)) return false;
  settle();
  if (in_tx_) {
    if (!simple("COMMIT", f)) {
      ended();
      return false;
    }
    ended();
  }
  if (statements.empty()) return true;
  std::string all;
  for (const std::string& s : statements) {
    if (!all.empty()) all += ";\n";
    all += s;
  }
  if (!t.password.empty() && !with_password_hash(all, t, f)) return false;
  // A helper that must keep its work although the statement fails (rows written into an
  // exceptions table) gives the Oracle error as its one result value instead of raising it.
  PGresult* r = PQexec(pg_, all.c_str());
  const ExecStatusType st = PQresultStatus(r);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) {
    fail_from(r, &t, f);
  } else if (st == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQnfields(r) == 1 &&
             std::strncmp(PQgetvalue(r, 0, 0), "ORA-", 4) == 0) {
    const std::string m = PQgetvalue(r, 0, 0);
    f = {std::atoi(m.substr(4, 5).c_str()), m, "P0001", m, ""};
    ok = false;
  }
  PQclear(r);
  // the event triggers announce the objects changed (to this session too); role grants and
  // users are no objects of theirs, and a role's privileges reach every statement
  check_notifications();
  if (ok && (t.verb.find("GRANT") != std::string::npos ||
             t.verb.find("REVOKE") != std::string::npos ||
             t.verb.find("USER") != std::string::npos || t.verb.find("ROLE") != std::string::npos)) {
    invalidate({});
  }
  if (!ok) refine_privilege_error(f);
  return ok;
}

// Puts the server's hash of the translation's password where its statements hold the
// marker: the text sent (and any log of it) never holds the password itself.
bool Connection::with_password_hash(std::string& sql, const Translation& t, Failure& f) {
  char* hash = PQencryptPasswordConn(pg_, t.password.c_str(), t.password_role.c_str(), nullptr);
  if (hash == nullptr) {
    if (!lost(f)) f = {600, ora_text(600, "password hash: " + std::string(PQerrorMessage(pg_))), "", "", ""};
    return false;
  }
  const std::string literal = "'" + std::string(hash) + "'";
  PQfreemem(hash);
  for (size_t at = sql.find(kPasswordMarker); at != std::string::npos;
       at = sql.find(kPasswordMarker, at + literal.size())) {
    sql.replace(at, kPasswordMarker.size(), literal);
  }
  return true;
}

bool Connection::run_simple(const std::string& sql, bool in_transaction, const Translation& t,
                            Failure& f) {
  if (broken_ || lost(f)) return false;
  settle();
  const bool began = in_transaction && !in_tx_;
  // inside a transaction every statement is atomic, whatever it is
  const bool sp = in_tx_ && tx_ran_ && use_savepoint_;
  std::vector<std::string> cmds;
  if (began) cmds.emplace_back("BEGIN");
  if (sp && !standing_) cmds.emplace_back("SAVEPOINT vek_stmt");
  cmds.push_back(sql);
  if (sp) cmds.emplace_back("RELEASE SAVEPOINT vek_stmt");
  if (sp && standing_) cmds.emplace_back("SAVEPOINT vek_stmt");
  PQenterPipelineMode(pg_);
  for (const std::string& c : cmds) {
    PQsendQueryParams(pg_, c.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  }
  PQpipelineSync(pg_);
  bool ok = true;
  for (size_t k = 0; k < cmds.size(); ++k) {
    PGresult* r = PQgetResult(pg_);
    if (r == nullptr) {
      if (ok) lost(f);
      ok = false;
      break;
    }
    if (PQresultStatus(r) == PGRES_FATAL_ERROR) {
      if (ok) fail_from(r, &t, f);
      ok = false;
    }
    PQclear(r);
    while ((r = PQgetResult(pg_)) != nullptr) PQclear(r);
  }
  end_pipeline();
  if (!ok) {
    if (f.ora == 0) lost(f);
    recover(began, sp);
    refine_privilege_error(f);
    return false;
  }
  if (in_transaction || in_tx_) {
    in_tx_ = true;
    tx_ran_ = true;
  }
  return true;
}

bool Connection::commit(Failure& f) {
  if (broken_ || lost(f)) return false;
  if (!in_tx_) return true;
  ended();
  return simple("COMMIT", f);
}

bool Connection::rollback(Failure& f) {
  if (broken_ || lost(f)) return false;
  if (!in_tx_) return true;
  ended();
  return simple("ROLLBACK", f);
}

bool Connection::savepoint(const std::string& name, Failure& f) {
  if (broken_ || lost(f)) return false;
  // the statement savepoint is always the innermost: it goes before a savepoint of the caller
  std::string text = in_tx_ ? (standing_ ? "RELEASE SAVEPOINT vek_stmt; " : "") : "BEGIN; ";
  standing_ = false;
  char* q = PQescapeIdentifier(pg_, name.c_str(), name.size());
  text += "SAVEPOINT " + std::string(q);
  PQfreemem(q);
  if (!simple(text, f)) return false;
  in_tx_ = true;
  tx_ran_ = true;
  savepoints_.push_back(name);
  return true;
}

bool Connection::rollback_to(const std::string& name, Failure& f) {
  if (broken_ || lost(f)) return false;
  auto it = std::find(savepoints_.rbegin(), savepoints_.rend(), name);
  if (it == savepoints_.rend()) {
    f = {1086, ora_text(1086, upper(name)), "3B001", "", ""};
    return false;
  }
  // savepoints made after it are gone
  savepoints_.erase(it.base(), savepoints_.end());
  standing_ = false;  // made after it, so gone with it
  char* q = PQescapeIdentifier(pg_, name.c_str(), name.size());
  const std::string text = "ROLLBACK TO SAVEPOINT " + std::string(q);
  PQfreemem(q);
  return simple(text, f);
}

}  // namespace vek::oci8

// States and their lineages: the session's state scan, reads by id and condition, the child
// and version tests, the tables a list of states modified, and the state writers of the
// version_util package. The STATES tables themselves and the base state's row belong to the
// instance schema (db_states.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/version/version_lineage.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// Reads states with their encoded lineages and changes states through stored procedures run in
// PL/SQL blocks. A scan lives on the session between calls: opening it fetches a first batch of up
// to kBatch rows, and later calls hand out one buffered row each and fetch again when the batch is
// used up. The single read and the yes-or-no tests share one query routine that takes its
// condition as text. A state's lineage comes from a second query, which the scan keeps prepared
// and the single read prepares anew.
constexpr int kBatch = 100;

// Turns Oracle's 7-byte DATE into seconds since the epoch. mktime reads the fields as local time,
// so the result depends on the time zone of the process.
int32_t S_time(const unsigned char* date) {
  std::tm t{};
  db_date_to_tm(date, &t);
  return static_cast<int32_t>(std::mktime(&t));
}

int S_dbms(DB_SESSION* session, DB_SDA& sda) {
  db_set_dbms_error(session, db_sda_get_error(&sda));
  return TQ_DBMS_ERROR;
}

// The prepared lineage query of one state.
struct LineageStatement {
  explicit LineageStatement(DB_SESSION* session) { db_sda_init(session, &sda); }
  ~LineageStatement() { db_sda_free(&sda); }
  // Once prepared, the statement holds the addresses of state_id and ids, so the object must stay
  // where it is; a copy would still point into the original.
  LineageStatement(const LineageStatement&) = delete;
  LineageStatement& operator=(const LineageStatement&) = delete;
  DB_SDA sda;
  int32_t state_id = 0;
  int32_t ids[kBatch] = {};
};

// Needed once per LineageStatement: S_lineage_fetch then runs the same statement for one state
// after another by changing l.state_id alone.
int S_lineage_prepare(DB_SESSION* session, LineageStatement& l) {
  l.sda.bind_slots = 1;
  l.sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(
          &l.sda, "SELECT lineage_id FROM   vek.state_lineages WHERE  state_id = :state_id");
      rc != 0)
    return rc;
  if (db_sda_define_by_pos(&l.sda, 1, l.ids, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&l.sda, ":state_id", &l.state_id, 4, SQLT_INT, nullptr, nullptr) != 0)
    return S_dbms(session, l.sda);
  return TQ_SUCCESS;
}

// The state's encoded lineage into a new malloc'd *lineage. 0, -172, -51, -12.
int S_lineage_fetch(DB_SESSION* session, LineageStatement& l, int32_t state_id,
                    uint8_t** lineage, int32_t* length) {
  *lineage = nullptr;
  l.state_id = state_id;
  std::vector<int32_t> ids;
  int status = db_sda_execute(&l.sda, kBatch);
  int32_t seen = 0;
  for (;;) {
    if (status != 0 && status != DB_ORA_NO_DATA) return TQ_DBMS_ERROR;
    // The row count is cumulative, so total - seen is the size of the batch just received. With
    // 250 lineage rows the totals are 100, 200 and 250, and the inserts take 100, 100 and 50 ids.
    const int32_t total = db_sda_get_row_count(&l.sda);
    ids.insert(ids.end(), l.ids, l.ids + (total - seen));
    seen = total;
    if (status == DB_ORA_NO_DATA) break;
    status = db_sda_fetch_stmt(&l.sda, kBatch);
    if (status != 0 && status != DB_ORA_NO_DATA && status != DB_ORA_TRUNCATED)
      return S_dbms(session, l.sda);
    if (status == DB_ORA_TRUNCATED) status = 0;
  }
  // A stored lineage includes the state itself, so no rows at all means the state does not exist.
  if (ids.empty()) return TQ_STATE_NOEXIST;
  // Ancestors have smaller ids than their descendants: sorted, the state itself comes last.
  std::sort(ids.begin(), ids.end());
  // Rows 12, 3 and 7 of state 12 are sorted to 3, 7, 12; dropping the last leaves the ancestors 3
  // and 7.
  ids.pop_back();
  const int count = static_cast<int>(ids.size());
  const int32_t bytes = TQS_size_varLONG_array(ids.data(), count);
  // The buffer starts with the byte size of the encoded ids, itself a varLONG, and the ids follow
  // in ascending order. The encoder returns the position after what it wrote, which gives the
  // header size here and the next write position below.
  unsigned char head[8];
  const auto head_size = static_cast<std::size_t>(TQS_encode_varLONG(bytes, head) - head);
  auto* buffer = static_cast<uint8_t*>(std::malloc(head_size + static_cast<std::size_t>(bytes)));
  if (buffer == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  std::memcpy(buffer, head, head_size);
  unsigned char* pos = buffer + head_size;
  for (const int32_t id : ids) pos = TQS_encode_varLONG(id, pos);
  *lineage = buffer;
  *length = count;
  // The length handed back counts ids, not bytes. A state without ancestors still gets a buffer,
  // with a length of 0.
  return TQ_SUCCESS;
}

// ---- The state scan ----------------------------------------------------------------------

struct StateScan {
  explicit StateScan(DB_SESSION* session) : lineage(session) { db_sda_init(session, &sda); }
  ~StateScan() {
    db_sda_free(&sda);
    std::free(row_lineage);
  }
  StateScan(const StateScan&) = delete;
  StateScan& operator=(const StateScan&) = delete;
  bool open = false;
  bool end = false;
  bool lineage_prepared = false;
  int next = 0;
  int left = 0;
  // Rows received since the scan opened. The next cumulative count minus this one is the size of a
  // new batch, which then goes into left.
  int32_t fetched = 0;
  uint8_t* row_lineage = nullptr;  // the lineage of the row returned last
  DB_SDA sda;
  int32_t ids[kBatch] = {};
  char owners[kBatch][32] = {};
  unsigned char created[kBatch][7] = {};
  unsigned char closed[kBatch][7] = {};
  int16_t closed_null[kBatch] = {};
  LineageStatement lineage;
};

// Created on first use and then reused, so a session has one state scan at a time;
// db_version_scans_free deletes it.
StateScan* S_scan(DB_SESSION* session) {
  if (session->state_scan == nullptr) session->state_scan = new StateScan(session);
  return static_cast<StateScan*>(session->state_scan);
}

void S_scan_close(StateScan& scan) {
  db_sda_free(&scan.sda);
  std::free(scan.row_lineage);
  scan.row_lineage = nullptr;
  scan.open = false;
}

// Sorts out the result of an execute or fetch. No data is a success that sets end, because that
// batch may still hold rows, and a truncated column is accepted too. Any other status closes the
// scan.
int S_scan_status(DB_SESSION* session, StateScan& scan, int status) {
  if (status == DB_ORA_NO_DATA) {
    scan.end = true;
    return TQ_SUCCESS;
  }
  if (status == 0 || status == DB_ORA_TRUNCATED) return TQ_SUCCESS;
  // The error has to be taken before S_scan_close frees the statement it is read from.
  if (status > 0) db_set_dbms_error(session, db_sda_get_error(&scan.sda));
  S_scan_close(scan);
  return TQ_DBMS_ERROR;
}

// Replaces a scan that is still open. The condition goes into the SQL as text, so the caller has
// to check it first, as DB_state_scan does.
int S_scan_open(DB_SESSION* session, StateScan& scan, const char* where) {
  if (scan.open) {
    S_scan_close(scan);
  }
  if (!scan.lineage_prepared) {
    if (int rc = S_lineage_prepare(session, scan.lineage); rc != 0) return rc;
    scan.lineage_prepared = true;
  }
  db_sda_init(session, &scan.sda);
  scan.sda.define_slots = 4;
  const bool condition = where != nullptr;
  const std::string sql = format("SELECT state_id,owner,creation_time,closing_time FROM %s.states %s %s",
                                 kOwner, condition ? "WHERE" : " ", condition ? where : " ");
  if (int rc = db_sda_prepare_stmt(&scan.sda, sql.c_str()); rc != 0) return rc;
  if (db_sda_define_by_pos(&scan.sda, 1, scan.ids, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&scan.sda, 2, scan.owners, 32, SQLT_STR, nullptr, nullptr, nullptr) !=
          0 ||
      db_sda_define_by_pos(&scan.sda, 3, scan.created, 7, SQLT_DAT, nullptr, nullptr, nullptr) !=
          0 ||
      db_sda_define_by_pos(&scan.sda, 4, scan.closed, 7, SQLT_DAT, scan.closed_null, nullptr,
                           nullptr) != 0) {
    const int rc = S_dbms(session, scan.sda);
    db_sda_free(&scan.sda);
    return rc;
  }
  // Reset before the execute, not after it: a result that ends within the first batch sets end in
  // S_scan_status, and a later reset would undo that.
  scan.end = false;
  scan.fetched = 0;
  scan.next = 0;
  if (int rc = S_scan_status(session, scan, db_sda_execute(&scan.sda, kBatch)); rc != 0) return rc;
  scan.fetched = db_sda_get_row_count(&scan.sda);
  scan.left = scan.fetched;
  scan.open = true;
  return TQ_SUCCESS;
}

// With 130 matching states the open leaves 100 rows in left. The 101st row needs a fetch, whose
// total of 130 gives left = 30, and the call after the last row closes the scan and returns
// TQ_FINISHED.
int S_scan_next(DB_SESSION* session, StateScan& scan, TQ_STATEINFO* state) {
  if (!scan.open) return TQ_SCAN_NOT_OPEN;
  if (scan.left == 0 && !scan.end) {
    if (int rc = S_scan_status(session, scan, db_sda_fetch_stmt(&scan.sda, kBatch)); rc != 0)
      return rc;
    const int32_t total = db_sda_get_row_count(&scan.sda);
    scan.left = total - scan.fetched;
    scan.fetched = total;
    scan.next = 0;
  }
  // Tested again because the fetch may have added no rows. Once closed here, a further call
  // returns TQ_SCAN_NOT_OPEN, not TQ_FINISHED.
  if (scan.left == 0) {
    S_scan_close(scan);
    return TQ_FINISHED;
  }
  // A scanned row's lineage belongs to the scan and is valid only until the next call or the
  // close; a caller that needs it longer must copy it.
  std::free(scan.row_lineage);
  scan.row_lineage = nullptr;
  const int i = scan.next++;
  --scan.left;
  *state = TQ_STATEINFO{};
  std::memcpy(state->tag, "StA", 4);
  state->state_id = scan.ids[i];
  store(state->owner, sizeof state->owner, scan.owners[i]);
  state->creation_time = S_time(scan.created[i]);
  // A null closing time becomes 0, the value the writers below take to mean an open state.
  state->closing_time = scan.closed_null[i] == -1 ? 0 : S_time(scan.closed[i]);
  // A failed lineage leaves the row's lineage null; the next call goes on at the next row.
  if (int rc = S_lineage_fetch(session, scan.lineage, state->state_id, &state->lineage,
                               &state->lineage_length);
      rc != 0)
    return rc;
  scan.row_lineage = state->lineage;
  return TQ_SUCCESS;
}

// ---- One state by a condition ------------------------------------------------------------

int S_get_where(DB_SESSION* session, const char* condition, int32_t state_id,
                TQ_STATEINFO* state) {
  // The condition must contain :id, the one bind made below, and is not checked here; the callers
  // in this file pass their own texts. On success state->lineage is a new allocation that the
  // caller has to free.
  SdaGuard g(session);
  g.sda.define_slots = 4;
  g.sda.bind_slots = 1;
  const std::string sql =
      format("SELECT state_id,owner,creation_time,closing_time FROM %s.states WHERE %s", kOwner,
             condition);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t id = state_id;
  int32_t found = 0;
  char owner[33] = {};
  uint16_t owner_length = 0;
  unsigned char created[7] = {};
  unsigned char closed[7] = {};
  int16_t closed_null = 0;
  if (db_sda_define_by_pos(&g.sda, 1, &found, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 2, owner, 33, SQLT_STR, nullptr, &owner_length, nullptr) !=
          0 ||
      db_sda_define_by_pos(&g.sda, 3, created, 7, SQLT_DAT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 4, closed, 7, SQLT_DAT, &closed_null, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":id", &id, 4, SQLT_INT, nullptr, nullptr) != 0)
    return S_dbms(session, g.sda);
  // One row is enough, even when a state has many children: the existence tests only ask whether
  // some row matches.
  const int status = db_sda_execute(&g.sda, 1);
  if (status == DB_ORA_NO_DATA) return TQ_STATE_NOEXIST;
  if (status != 0 && status != DB_ORA_TRUNCATED) {
    if (db_sda_get_error(&g.sda).ora_code == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
    return TQ_DBMS_ERROR;
  }
  state->state_id = found;
  store(state->owner, sizeof state->owner, owner);
  state->creation_time = S_time(created);
  state->closing_time = closed_null == -1 ? 0 : S_time(closed);
  LineageStatement l(session);
  if (int rc = S_lineage_prepare(session, l); rc != 0) return rc;
  // Uses the id found, not the one asked for: under parent_state_id = :id the row is a child with
  // an id of its own.
  if (int rc = S_lineage_fetch(session, l, found, &state->lineage, &state->lineage_length);
      rc != 0)
    return rc;
  std::memcpy(state->tag, "StA", 4);
  return TQ_SUCCESS;
}

// Reads a complete state, lineage included, just to see whether that succeeds, then drops it. No
// match is a normal answer of 0 with TQ_SUCCESS. Other failures also leave 0 in *answer, so the
// return code has to be looked at first.
int S_exists_where(DB_SESSION* session, const char* condition, int32_t state_id, int* answer) {
  TQ_STATEINFO found{};
  int rc = S_get_where(session, condition, state_id, &found);
  std::free(found.lineage);
  *answer = rc == 0 ? 1 : 0;
  if (rc == TQ_STATE_NOEXIST) rc = TQ_SUCCESS;
  return rc;
}

// ---- Modified tables ---------------------------------------------------------------------

int S_modified(DB_SESSION* session, const char* list, TQS_BITMAP* registrations) {
  // Bits are only set, never cleared, so the result is added to what the caller's bitmap already
  // held. A table modified in several states just sets its bit again.
  int32_t count = 0;
  int32_t* ids = nullptr;
  char** names = nullptr;
  if (int rc = db_parse_id_list(list, &count, &ids, &names); rc != 0) {
    db_free_bind_list(&ids, names, count);
    return rc;
  }
  // Declared before the SdaGuard and therefore destroyed after it: the binds hold the addresses of
  // ids[i], which must outlive the statement.
  struct Release {
    int32_t** ids;
    char** names;
    int32_t count;
    ~Release() { db_free_bind_list(ids, names, count); }
  } release{&ids, names, count};
  std::string sql = format("SELECT registration_id FROM %s.mvtables_modified WHERE state_id IN (",
                           kOwner);
  // The parsed names serve twice, as placeholders in this text and as bind names below. Each is
  // written with a comma, and the last comma is then dropped.
  for (int32_t i = 0; i < count; ++i) sql += std::string(names[i]) + ",";
  if (count > 0) sql.pop_back();
  sql += ")";
  SdaGuard g(session);
  g.sda.bind_slots = count;
  g.sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t found[kBatch] = {};
  for (int32_t i = 0; i < count; ++i)
    if (db_sda_bind_by_name(&g.sda, names[i], &ids[i], 4, SQLT_INT, nullptr, nullptr) != 0)
      return S_dbms(session, g.sda);
  if (db_sda_define_by_pos(&g.sda, 1, found, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0)
    return S_dbms(session, g.sda);
  int status = db_sda_execute(&g.sda, kBatch);
  int32_t seen = 0;
  while (status == 0 || status == DB_ORA_NO_DATA) {
    const int32_t total = db_sda_get_row_count(&g.sda);
    // Only the first total - seen elements are new; those behind them can be left from an earlier
    // batch. Registration 37 sets bit 36, and an id of 0 or less is skipped because it has no bit.
    for (int32_t i = 0; i < total - seen; ++i)
      if (found[i] > 0) TQS_Bitmap_Set(registrations, found[i] - 1, 1);
    seen = total;
    if (status == DB_ORA_NO_DATA) return TQ_SUCCESS;
    status = db_sda_fetch_stmt(&g.sda, kBatch);
  }
  if (status > 0) return S_dbms(session, g.sda);
  return TQ_DBMS_ERROR;
}

// ---- version_util state procedures -------------------------------------------------------

constexpr const char* kEnd =
    "; :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

// Runs "BEGIN vek.version_util.<procedure> (<binds>)" with integer binds in order.
int S_procedure(DB_SESSION* session, const char* procedure, const char* binds,
                std::initializer_list<std::pair<const char*, int32_t>> values,
                int32_t* out = nullptr, bool rollback_segment = true) {
  // Two slots are for :sql_code and :error_string, a third for :new_state_id when out is given:
  // insert_state needs 2 + 3 = 5, trim_state 2 + 2 = 4. The block catches its exceptions, so a
  // failing procedure shows in :sql_code and not as a failed execute.
  SdaGuard g(session);
  g.sda.bind_slots = static_cast<int32_t>(values.size()) + (out != nullptr ? 3 : 2);
  const std::string sql =
      std::string("BEGIN vek.version_util.") + procedure + " (" + binds + ")" + kEnd;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  BindSet b(&g.sda);
  for (const auto& [name, value] : values) b.integer(name, value);
  if (b.status() != 0) return S_dbms(session, g.sda);
  if (out != nullptr) {
    *out = 0;
    if (db_sda_bind_by_name(&g.sda, ":new_state_id", out, 4, SQLT_INT, nullptr, nullptr) != 0)
      return S_dbms(session, g.sda);
  }
  const std::string qualified = std::string("vek.version_util.") + procedure;
  if (int rc = run_package_block(session, &g.sda, qualified.c_str()); rc != 0) return rc;
  return rollback_segment ? db_use_rollback_segment(session) : TQ_SUCCESS;
}

int S_insert(DB_SESSION* session, const TQ_STATEINFO& state, int32_t* new_state_id) {
  std::vector<int32_t> ids;
  if (int rc = decode_lineage(state, &ids); rc != 0) return rc;
  // Ids grow from ancestor to descendant, so the last one is the direct parent: a lineage of 3, 7
  // gives 7. An empty lineage gives 0.
  const int32_t parent = ids.empty() ? 0 : ids.back();
  const int32_t open_or_closed = state.closing_time != 0 ? 2 : 1;
  return S_procedure(session, "insert_state", ":parent_state_id,:open_or_closed,:new_state_id",
                     {{":parent_state_id", parent}, {":open_or_closed", open_or_closed}},
                     new_state_id);
}

int S_delete(DB_SESSION* session, const int32_t* state_ids, int count) {
  SdaGuard g(session);
  g.sda.bind_slots = 3;
  const std::string sql = std::string("BEGIN vek.version_util.delete_states (:state_list)") + kEnd;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  // An empty list still needs an array to bind, so one padding element is allocated and current
  // says how many elements count. A count of 0 gives n = 1 and current = 0; a count of 3 gives 3
  // and 3.
  const auto n = static_cast<std::size_t>(std::max(count, 1));
  std::vector<int32_t> values(state_ids, state_ids + count);
  values.resize(n);
  std::vector<uint16_t> lengths(n, 4);
  std::vector<int16_t> indicators(n, 0);
  std::vector<uint16_t> codes(n, 0);
  uint32_t current = static_cast<uint32_t>(count);
  if (db_sda_bind_array(&g.sda, ":state_list", values.data(), 4, SQLT_INT, indicators.data(),
                        lengths.data(), static_cast<uint32_t>(n), &current, 0, codes.data()) != 0)
    return S_dbms(session, g.sda);
  if (int rc = run_package_block(session, &g.sda, "vek.version_util.delete_states"); rc != 0)
    return rc;
  return db_use_rollback_segment(session);
}

}  // namespace
}  // namespace vek::db

// Frees both scans of the session. The cast restores the real type so that the scan's destructor
// runs, and the null lets a later scan start afresh.
void db_version_scans_free(DB_SESSION* session) {
  delete static_cast<vek::db::StateScan*>(session->state_scan);
  session->state_scan = nullptr;
  db_version_scan_free(session);
}

extern "C" {

// Mode 1 opens a scan and returns its first row, mode 3 closes it, and any other mode returns the
// next row. The condition matters only in mode 1, and state may be null only in mode 3.
int DB_state_scan(DB_SESSION* session, int mode, const char* where, TQ_STATEINFO* state) {
  if (session == nullptr || (mode != 3 && state == nullptr)) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  // The client's condition goes inside the statement: one expression, nothing more.
  if (mode == 1 && where != nullptr && !vek::db::is_balanced_expression(where))
    return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    vek::db::StateScan* scan = vek::db::S_scan(session);
    if (mode == 3) {
      if (scan->open) vek::db::S_scan_close(*scan);
      return static_cast<int>(TQ_SUCCESS);
    }
    if (mode == 1) {
      // Opening frees the lineage of an earlier scan's last row. Clearing the pointer first keeps
      // a reused state from still pointing at it when the open fails.
      state->lineage = nullptr;
      if (int rc = vek::db::S_scan_open(session, *scan, where); rc != 0) return rc;
    }
    return vek::db::S_scan_next(session, *scan, state);
  });
}

int DB_state_get_by_id(DB_SESSION* session, int32_t state_id, TQ_STATEINFO* state) {
  return vek::db::session_entry(session, state != nullptr, [&] {
    return vek::db::S_get_where(session, "state_id = :id", state_id, state);
  });
}

int DB_state_has_children(DB_SESSION* session, int32_t state_id, int* has_children) {
  return vek::db::session_entry(session, has_children != nullptr, [&] {
    return vek::db::S_exists_where(session, "parent_state_id = :id", state_id, has_children);
  });
}

int DB_state_has_versions(DB_SESSION* session, int32_t state_id, int* has_versions) {
  // The subquery yields the given id or nothing, so a row found is the state itself, with at least
  // one version on it.
  const std::string condition = vek::db::format(
      "state_id IN (SELECT state_id FROM %s.versions WHERE state_id = :id)", vek::db::kOwner);
  return vek::db::session_entry(session, has_versions != nullptr, [&] {
    return vek::db::S_exists_where(session, condition.c_str(), state_id, has_versions);
  });
}

int DB_state_list_get_modified_mvtables(DB_SESSION* session, const char* /*owner*/,
                                        const char* state_list, TQS_BITMAP* registrations) {
  if (session == nullptr || registrations == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_modified(session, state_list, registrations); });
}

// Runs the list form with a list of one: state 37 becomes the text "37". The list form also
// rejects a null bitmap.
int DB_state_get_modified_mvtables(DB_SESSION* session, const TQ_STATEINFO* state,
                                   TQS_BITMAP* registrations) {
  if (session == nullptr || state == nullptr) return TQ_NULL_ARGUMENT;
  const std::string id = std::to_string(state->state_id);
  return DB_state_list_get_modified_mvtables(session, state->owner, id.c_str(), registrations);
}

// Reports success without touching the database, so the tables found for the state stay the same.
int DB_state_unflag_modified_mvtables(DB_SESSION* /*session*/, const TQ_STATEINFO* /*state*/) {
  return TQ_SUCCESS;
}

int DB_state_list_unflag_modified_mvtables(DB_SESSION* /*session*/, const char* /*owner*/,
                                           const char* /*state_list*/) {
  return TQ_SUCCESS;
}

int DB_sp_states_def_insert(DB_SESSION* session, const TQ_STATEINFO* state,
                            int32_t* new_state_id) {
  return vek::db::session_entry(session, state != nullptr && new_state_id != nullptr,
                                [&] { return vek::db::S_insert(session, *state, new_state_id); });
}

// A null list is accepted only with a count of 0. The count must not be negative, since it bounds
// the copy of the list.
int DB_sp_states_def_delete(DB_SESSION* session, const int32_t* state_ids, int count) {
  return vek::db::session_entry(session, state_ids != nullptr || count == 0,
                                [&] { return vek::db::S_delete(session, state_ids, count); });
}

// Only state_id and whether closing_time is zero matter. The time itself is not sent, and changes
// to other fields have no effect.
int DB_sp_states_def_update(DB_SESSION* session, const TQ_STATEINFO* state) {
  return vek::db::session_entry(session, state != nullptr, [&] {
    const bool close = state->closing_time != 0;
    return vek::db::S_procedure(session, close ? "close_state" : "open_state", ":state_id",
                                {{":state_id", state->state_id}});
  });
}

int DB_sp_states_def_trim_lineage(DB_SESSION* session, int32_t state_id, int32_t low_state_id,
                                  int32_t high_state_id) {
  // Only the high end of the range causes any work. For state 5 and the range 2 to 9 this returns
  // success before the session is even checked; for state 9, trim_state gets 9 and then 2, high id
  // first because its arguments are positional.
  if (state_id != high_state_id) return TQ_SUCCESS;
  return vek::db::session_entry(session, true, [&] {
    return vek::db::S_procedure(session, "trim_state", ":high_state_id,:low_state_id",
                                {{":high_state_id", high_state_id},
                                 {":low_state_id", low_state_id}});
  });
}

// Nothing is bound for output, so the verdict reaches the caller as the return code alone. This
// call also leaves out the rollback segment step.
int DB_state_range_delete_ok(DB_SESSION* session, int32_t start_id, int32_t end_id) {
  return vek::db::session_entry(session, true, [&] {
    return vek::db::S_procedure(session, "range_delete_ok", ":start_id,:end_id",
                                {{":start_id", start_id}, {":end_id", end_id}}, nullptr, false);
  });
}

// This function and the two below it do no work and always fail; their DB_sp_ counterparts above
// do it.
int DB_states_def_delete(void) {
  std::fprintf(stderr, "Obsolete function DB_states_def_delete() called!\n");
  return TQ_FAILURE;
}

int DB_states_def_update(void) {
  std::fprintf(stderr, "Obsolete function DB_states_def_update() called!\n");
  return TQ_FAILURE;
}

int DB_states_def_trim_lineage(void) {
  std::fprintf(stderr, "Obsolete function DB_states_def_trim_lineage() called!\n");
  return TQ_FAILURE;
}

}  // extern "C"

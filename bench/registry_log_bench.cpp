// Ids written into a log file through DB_log_add_id_list (100-row array inserts) and
// read back through DB_log_get_id_list (100-row fetches), beside bare libpq doing the same
// 100-row inserts and 100-row fetches of the same table.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "bench/bench_libpq.h"
#include "tests/support/test_support.h"
#include "vek/db_log.h"
#include "vek/db_session.h"

namespace {

// Times one id list going out and back two ways and reports ids per second for each. session()
// opens the owner's session once, with callbacks that answer from fixed values, and creates the
// log tables both benchmarks need, so each calls it first. The layer side then opens the log for
// writing, adds, closes, reopens it for reading and counts; the libpq side does its inserts and
// cursor reads in one transaction. A wrong total marks the run as failed.
constexpr int kIds = 20000;  // a smoke run stays short; the comparison holds per id

// Treats the untyped record as an int32 array and sets elements 0 and 2, bytes 0 to 3 and 8 to 11.
// Element 1 keeps what the caller had there.
int process_info(void*, void* record) {
  static_cast<int32_t*>(record)[0] = 4321;
  static_cast<int32_t*>(record)[2] = 1;
  return 0;
}
int no_lookup(void*, int32_t, void*) { return -1; }
// Gives the same registration for whatever table is asked for, as the name argument is not read;
// registration_by_id relies on that.
int registration(void*, const char*, void* out) {
  auto* reg = static_cast<TQ_REGINFO*>(out);
  *reg = TQ_REGINFO{};
  reg->registration_id = 1;
  std::snprintf(reg->owner, sizeof reg->owner, "VEK");
  std::snprintf(reg->table_name, sizeof reg->table_name, "BENCH_T");
  std::snprintf(reg->rowid_column, sizeof reg->rowid_column, "OBJECTID");
  reg->object_flags = 3;
  return 0;
}
int registration_by_id(void* data, int32_t, void* out) { return registration(data, "", out); }
void no_rollback(void*) {}

// The static is initialised by the lambda on the first call, so later calls return the same
// session. If the lambda throws, the static stays unset and the exception reaches the calling
// benchmark.
DB_SESSION* session() {
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config{};
    config.process_info_callback = process_info;
    config.process_lookup_callback = no_lookup;
    config.registration_callback = registration;
    config.registration_by_id_callback = registration_by_id;
    config.rollback_callback = no_rollback;
    DB_SESSION* opened = vek::bench::open_owner(config);
    db_sda_execute_immediate(opened,
                             "CREATE TABLE vek.dbtune (keyword VARCHAR2(32) NOT NULL, "
                             "parameter_name VARCHAR2(32) NOT NULL, config_string "
                             "VARCHAR2(2048) NULL)",
                             0, DB_EXEC_DDL);
    // DB_log_init runs only when the table creation returned 0, and the message is read from the
    // session for whichever of the two failed.
    if (DB_log_system_tables_create(opened) != 0 || DB_log_init(opened) != 0)
      throw std::runtime_error(std::string("log files: ") + DB_instance_get_xerr(opened).message);
    return opened;
  }();
  return s;
}


void BM_LogIdsThroughTheLayer(benchmark::State& state) {
  DB_SESSION* s = session();
  std::vector<int32_t> ids(1000);
  for (auto _ : state) {
    TQ_LOGINFO log{};
    std::snprintf(log.tag, sizeof log.tag, "LoG");
    std::snprintf(log.name, sizeof log.name, "VEK.BENCH");
    std::snprintf(log.target_table, sizeof log.target_table, "VEK.BENCH_T");
    log.flags = 1 | 2;
    int32_t fd = 0;
    if (DB_log_open(s, &log, 1, &fd) != 0) state.SkipWithError("open for writing failed");
    // Twenty calls, starting at 1, 1001 and so on to 19001, cover 1 to 20000. kIds has to stay a
    // multiple of 1000: 20500 would write 21000 ids and fail the total check.
    for (int first = 1; first <= kIds; first += 1000) {
      for (int i = 0; i < 1000; ++i) ids[static_cast<std::size_t>(i)] = first + i;
      if (DB_log_add_id_list(s, fd, ids.data(), 1000) != 0) state.SkipWithError("add failed");
    }
    DB_log_close(s, fd);
    if (DB_log_open(s, &log, 0, &fd) != 0) state.SkipWithError("open for reading failed");
    int32_t total = 0;
    int32_t count = 0;
    int rc = 0;
    // Any nonzero result ends the loop, and the count is added before the test so that rows
    // delivered with the last call are included. An early stop shows up as a wrong total.
    do {
      rc = DB_log_get_id_list(s, fd, 1000, ids.data(), &count);
      total += count;
    } while (rc == 0);
    DB_log_close(s, fd);
    if (total != kIds) state.SkipWithError("wrong id count");
    db_rollback(s);
  }
  state.counters["ids_per_second"] =
      benchmark::Counter(2.0 * kIds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogIdsThroughTheLayer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LogIdsBareLibpq(benchmark::State& state) {
  session();  // the same tables
  PGconn* c = vek::bench::owner_libpq();
  // unnest turns one array parameter into a row per element, so each execution is a single round
  // trip for 100 rows.
  PQclear(PQprepare(c, "ins",
                    "INSERT INTO vek.vek_logfile_data (logfile_data_id, vek_row_id) SELECT $1, "
                    "unnest($2::int4[])",
                    0, nullptr));
  for (auto _ : state) {
    PQclear(PQexec(c, "BEGIN"));
    // The step and the inner loop both use 100, so kIds must be a multiple of 100 as well.
    for (int first = 1; first <= kIds; first += 100) {
      std::string array = "{";
      for (int i = 0; i < 100; ++i) array += (i > 0 ? "," : "") + std::to_string(first + i);
      array += "}";
      const char* values[] = {"-77", array.c_str()};
      PGresult* r = PQexecPrepared(c, "ins", 2, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
      PQclear(r);
    }
    // A cursor without HOLD needs an open transaction, here the one from BEGIN. Its -77 must match
    // the id passed to the inserts.
    PQclear(PQexec(c, "DECLARE cur NO SCROLL CURSOR FOR SELECT DISTINCT vek_row_id FROM "
                      "vek.vek_logfile_data WHERE logfile_data_id = -77"));
    int total = 0;
    for (;;) {
      PGresult* r = PQexec(c, "FETCH 100 FROM cur");
      const int n = PQntuples(r);
      for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(std::atoi(PQgetvalue(r, i, 0)));
      total += n;
      PQclear(r);
      // A short batch ends the read. With 20000 ids, 200 full fetches are followed by an empty
      // one. A failed fetch has no tuples, so it stops here too and the total check catches it.
      if (n < 100) break;
    }
    if (total != kIds) state.SkipWithError("wrong id count");
    PQclear(PQexec(c, "ROLLBACK"));
  }
  // Each id counts twice, once written and once read: 2 * 20000 = 40000 per iteration.
  state.counters["ids_per_second"] =
      benchmark::Counter(2.0 * kIds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  PQfinish(c);
}
BENCHMARK(BM_LogIdsBareLibpq)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// 3000 rows inserted and read back through a versioned table's multiversion view in a child
// state (each insert fires the view's INSTEAD OF trigger, each row read tests the state's
// lineage) beside bare libpq inserting and reading the same rows on a plain table.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_libpq.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/db_session.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"

namespace {

// Compares the cost of a versioned view with that of a plain table for the same insert and full
// read. session() builds all tables, the view and the child state once and commits them, so both
// benchmarks depend on it and the second connection can see the source rows. Each iteration
// inserts from BENCH_SRC, reads back, checks the row count and rolls back. The elapsed times go
// into g_seconds, from which main prints the ratio after the runs.
constexpr int kRows = 3000;
std::map<std::string, double> g_seconds;

int process_info(void*, void* record) {
  static_cast<int32_t*>(record)[0] = 4322;
  return 0;
}
int no_lookup(void*, int32_t, void*) { return -1; }
// Returns -220 and leaves the output untouched. The set-up calls don't depend on it for the
// table's registration, since session() hands them its own record by pointer.
int no_registration(void*, const char*, void*) { return -220; }
void no_rollback(void*) {}

// Describes BENCH_MV as it is before versioning: TQ_REG_MULTIVERSION is absent here and is added
// by session() once the table has been made multiversion.
TQ_REGINFO registration() {
  TQ_REGINFO reg{};
  reg.registration_id = 78;
  std::snprintf(reg.owner, sizeof reg.owner, "VEK");
  std::snprintf(reg.table_name, sizeof reg.table_name, "BENCH_MV");
  std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "OBJECTID");
  std::snprintf(reg.imv_view_name, sizeof reg.imv_view_name, "BENCH_MV_V");
  reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;
  reg.minimum_id = 1;
  return reg;
}

// Throws with the statement's text on any nonzero result. The default mode suits the CREATE TABLE
// calls; blocks and COMMIT pass their own mode.
void run(DB_SESSION* s, const std::string& sql, int32_t mode = DB_EXEC_DDL) {
  if (db_sda_execute_immediate(s, sql.c_str(), 0, mode) != 0)
    throw std::runtime_error("failed: " + sql);
}

// The owner's session with the packages, a versioned BENCH_MV with its view, the plain
// BENCH_PLAIN and the source rows BENCH_SRC; the current state a child of the base.
DB_SESSION* session() {
  // Static so that it lives until the process exits and not just until the lambda returns; it is
  // filled before the session is opened.
  static std::unique_ptr<vek::test::TempHome> home;
  static DB_SESSION* s = [] {
    home = std::make_unique<vek::test::TempHome>();
    DB_HOST_CONFIG config{};
    config.process_info_callback = process_info;
    config.process_lookup_callback = no_lookup;
    config.registration_callback = no_registration;
    config.registration_by_id_callback = no_lookup;
    config.rollback_callback = no_rollback;
    DB_SESSION* opened = vek::bench::open_owner_with_catalog(config);
    for (const char* t : {"BENCH_MV", "BENCH_PLAIN", "BENCH_SRC"})
      run(opened, std::string("CREATE TABLE ") + t + " (name VARCHAR2(20), objectid INTEGER NOT NULL)");
    // Names run from 'row 1' to 'row 3000', at most 8 characters, well within VARCHAR2(20). The
    // fill is committed because the libpq connection reads this table too.
    run(opened, "BEGIN FOR i IN 1.." + std::to_string(kRows) +
                    " LOOP INSERT INTO BENCH_SRC VALUES ('row ' || TO_CHAR (i), i); END LOOP; END;",
        DB_EXEC_COMMIT);
    TQ_REGINFO reg = registration();
    if (DB_sp_registry_def_insert(opened, &reg) != 0 ||
        DB_registered_table_multiversion(opened, &reg, 1) != 0)
      throw std::runtime_error("cannot version BENCH_MV");
    // The view is created from the same record, so the flag has to be set between the two calls.
    reg.object_flags |= TQ_REG_MULTIVERSION;
    if (DB_registered_table_create_imv_view(opened, &reg) != 0)
      throw std::runtime_error("cannot make the view");
    std::vector<unsigned char> lineage(8);
    // The encoded value starts at byte 1 and byte 0 takes its length. If the encoding uses one
    // byte, end is data() + 2 and byte 0 becomes 1.
    unsigned char* end = TQS_encode_varLONG(0, lineage.data() + 1);
    lineage[0] = static_cast<unsigned char>(end - lineage.data() - 1);
    TQ_STATEINFO record{};
    record.lineage_length = 1;
    // The record only points into the vector, which must therefore stay alive and unresized until
    // the insert has returned.
    record.lineage = lineage.data();
    int32_t state = 0;
    if (DB_sp_states_def_insert(opened, &record, &state) != 0)
      throw std::runtime_error("cannot make a state");
    // Ends the set-up transaction, so the rollback in each iteration cannot undo the new state.
    run(opened, "COMMIT", DB_EXEC_NORMAL);
    run(opened, "BEGIN vek.version_util.set_current_state (" + std::to_string(state) + "); END;",
        DB_EXEC_NORMAL);
    return opened;
  }();
  return s;
}

// Returns the number of rows fetched. Any failing step ends the && chain with 0 rows, and a
// failing fetch ends the loop early, so the caller detects errors by comparing with kRows. The
// statement is freed on each of these paths.
int read_all(DB_SESSION* s, const char* sql) {
  DB_SDA sda;
  db_sda_init(s, &sda);
  sda.define_slots = 2;
  // Room for the column's 20 characters and the terminating NUL that SQLT_STR adds.
  char name[21] = {};
  int32_t id = 0;
  int rows = 0;
  if (db_sda_prepare_stmt(&sda, sql) == 0 &&
      db_sda_define_by_pos(&sda, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr) == 0 &&
      db_sda_define_by_pos(&sda, 2, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr) == 0 &&
      db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL) == 0)
    while (db_sda_fetch_stmt(&sda, 1) == 0) ++rows;
  db_sda_free(&sda);
  return rows;
}

void BM_MultiversionViewInsertAndRead(benchmark::State& state) {
  DB_SESSION* s = session();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (db_sda_execute_immediate(
            s, "INSERT INTO bench_mv_v (name, objectid) SELECT name, objectid FROM bench_src", 0,
            DB_EXEC_NORMAL) != 0)
      state.SkipWithError("insert failed");
    if (read_all(s, "SELECT name, objectid FROM bench_mv_v") != kRows)
      state.SkipWithError("read failed");
    // Undoes the inserted rows so that another iteration would again read exactly kRows. The
    // rollback is inside the measured time, as it is on the libpq side.
    db_rollback(s);
    g_seconds["view"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rows_per_second"] = benchmark::Counter(
      2.0 * kRows * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MultiversionViewInsertAndRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainTableBareLibpq(benchmark::State& state) {
  session();
  PGconn* c = vek::bench::owner_libpq();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PQclear(PQexec(c, "BEGIN"));
    PGresult* r = PQexec(c, "INSERT INTO vek.bench_plain (name, objectid) SELECT name, objectid "
                            "FROM vek.bench_src");
    // The error text belongs to the result, so it is read before PQclear.
    if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
    PQclear(r);
    // PQexec brings the whole result into client memory, so counting the tuples needs no fetch
    // loop.
    r = PQexec(c, "SELECT name, objectid FROM vek.bench_plain");
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != kRows)
      state.SkipWithError("read failed");
    PQclear(r);
    PQclear(PQexec(c, "ROLLBACK"));
    g_seconds["libpq"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rows_per_second"] = benchmark::Counter(
      2.0 * kRows * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  PQfinish(c);
}
BENCHMARK(BM_PlainTableBareLibpq)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto a = g_seconds.find("view");
  const auto b = g_seconds.find("libpq");
  // With a benchmark filter one key may be missing, and then nothing is printed. 0.6 s for the
  // view against 0.2 s for libpq prints 3.00, so above 1 the view is slower.
  if (a != g_seconds.end() && b != g_seconds.end() && b->second > 0)
    std::printf("%d rows: view in a child state %.3f s, plain table over libpq %.3f s, ratio %.2f\n",
                kRows, a->second, b->second, a->second / b->second);
  return 0;
}

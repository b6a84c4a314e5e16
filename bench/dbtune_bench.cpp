// Reads of a layer storage keyword merged over DEFAULTS: DEFAULTS with 30 rows, the keyword
// with 5 of its own, read 10 000 times (200 in the smoke run) through
// db_dbtune_get_layer_config on one session.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_session.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "tests/support/db_host.h"
#include "vek/db_session.h"

namespace {

// Opens the owner session and fills the keyword table on the first call, then hands out the same
// session again. The table is created without a check for an existing one, so the database must
// not have it yet, and a failing statement throws with its SQL and the server's message. The rows
// are committed before the session is returned, and the benchmark then only reads them.
DB_SESSION* session() {
  static DB_SESSION* s = [] {
    const DB_HOST_CONFIG config = vek::test::host_config();
    DB_SESSION* opened = vek::bench::open_owner(config);
    auto run = [&](const std::string& sql, int mode) {
      if (db_sda_execute_immediate(opened, sql.c_str(), 0, mode) != 0)
        throw std::runtime_error(sql + ": " + opened->xerr.message);
    };
    run("CREATE TABLE vek.dbtune (keyword VARCHAR2(32) NOT NULL, parameter_name VARCHAR2(32) "
        "NOT NULL, config_string VARCHAR2(2048) NULL, CONSTRAINT dbtune_uk UNIQUE "
        "(keyword,parameter_name))",
        DB_EXEC_DDL);
    const char* defaults[] = {"F_STORAGE", "F_INDEX_FID", "F_INDEX_AREA", "F_INDEX_LEN",
                              "S_STORAGE", "S_INDEX_ALL", "S_INDEX_SP_FID", "B_STORAGE",
                              "B_INDEX_ROWID", "B_INDEX_SHAPE", "B_INDEX_USER", "A_STORAGE",
                              "A_INDEX_ROWID", "A_INDEX_SHAPE", "A_INDEX_STATEID",
                              "A_INDEX_USER", "D_STORAGE", "D_INDEX_STATE_ROWID",
                              "D_INDEX_DELETED_AT", "RAS_STORAGE", "RAS_INDEX_ID",
                              "BND_STORAGE", "BND_INDEX_ID", "BND_INDEX_COMPOSITE",
                              "AUX_STORAGE", "AUX_INDEX_COMPOSITE", "BLK_STORAGE",
                              "BLK_INDEX_COMPOSITE", "GEOMETRY_STORAGE", "UI_TEXT"};
    for (const char* p : defaults)
      run(std::string("INSERT INTO vek.dbtune VALUES ('DEFAULTS', '") + p +
              "', 'PCTFREE 10 INITRANS 4 STORAGE (FREELISTS 4 MINEXTENTS 1 PCTINCREASE 0)')",
          DB_EXEC_NORMAL);
    // F_STORAGE and S_STORAGE also stand under DEFAULTS, while the three SDO names do not, so the
    // merge meets both cases: 35 rows with 33 different names.
    for (const char* p : {"F_STORAGE", "S_STORAGE", "SDO_INDEX", "SDO_LEVEL", "SDO_LB_1"})
      run(std::string("INSERT INTO vek.dbtune VALUES ('LAYER_KW', '") + p + "', '4')",
          DB_EXEC_NORMAL);
    run("COMMIT", DB_EXEC_NORMAL);
    return opened;
  }();
  return s;
}

void BM_LayerKeywordRead(benchmark::State& state) {
  // Called before the loop so that the setup is not timed.
  DB_SESSION* s = session();
  // One structure on the heap serves all the reads, which keeps its allocation out of the timing.
  auto config = std::make_unique<DBTUNE_LAYER_CONFIG>();
  for (auto _ : state) {
    // The hit count is checked as well as the return code, so a read that succeeds with a
    // different merge result marks the run as failed. Changing the rows inserted above can change
    // this number.
    if (db_dbtune_get_layer_config(s, config.get(), "LAYER_KW") != 0 || config->hit_count != 530)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(config->F_STORAGE[0]);
  }
  state.counters["reads_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The iteration count is fixed, not chosen by the library. The variable only has to exist,
// whatever its value, and is read at static initialization, before main. Real time is used because
// the database server works in another process, whose CPU time would not be counted.
BENCHMARK(BM_LayerKeywordRead)
    ->Iterations(std::getenv("VEKBENCH_SMOKE") != nullptr ? 200 : 10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

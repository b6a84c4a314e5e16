// 10 000 row ids locked and unlocked through a stream (unbuffered, batches of 150 and 250:
// conflict check, row check and one INSERT per batch; conflict check and one DELETE per batch
// to unlock) beside bare libpq inserting and deleting the same ids in the same L table with
// one statement per batch.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_libpq.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/db_stream.h"
#include "tests/support/test_support.h"
#include "vek/db_row_lock.h"
#include "vek/db_session.h"

namespace {

// Measures locking and then unlocking the same 10000 row ids, once through the row-lock stream and
// once with direct SQL on the lock table, for batch sizes 150 and 250. session() creates and fills
// the table and creates the lock table once; both benchmarks need that first. Each iteration ends
// in a rollback and stores its elapsed time in g_seconds under a side name and batch size. main
// looks up the same keys to print one ratio per batch size.
constexpr int kIds = 10000;
std::map<std::string, double> g_seconds;

int process_info(void*, void* record) {
  static_cast<int32_t*>(record)[0] = 4321;
  return 0;
}
int no_lookup(void*, int32_t, void*) { return -1; }
int no_registration(void*, const char*, void*) { return -220; }
void no_rollback(void*) {}

TQ_REGINFO registration() {
  TQ_REGINFO reg{};
  // The lock table's name follows this id: 77 gives L77, which the libpq statements name directly
  // as vek.l77. Changing one means changing the other.
  reg.registration_id = 77;
  std::snprintf(reg.owner, sizeof reg.owner, "VEK");
  std::snprintf(reg.table_name, sizeof reg.table_name, "BENCH_RL");
  std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "OBJECTID");
  reg.object_flags = 0x23;
  return reg;
}

// Runs the set-up once, on the first call, and hands out the same session afterwards. A failed
// fill or lock table throws, so no benchmark runs on a half-made set-up.
DB_SESSION* session() {
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config{};
    config.process_info_callback = process_info;
    config.process_lookup_callback = no_lookup;
    config.registration_callback = no_registration;
    config.registration_by_id_callback = no_lookup;
    config.rollback_callback = no_rollback;
    DB_SESSION* opened = vek::bench::open_owner(config);
    db_sda_execute_immediate(opened, "CREATE TABLE BENCH_RL (OBJECTID INTEGER NOT NULL)", 0,
                             DB_EXEC_DDL);
    const std::string fill = "BEGIN FOR i IN 1.." + std::to_string(kIds) +
                             " LOOP INSERT INTO BENCH_RL VALUES (i); END LOOP; END;";
    // Committed at once, so the rollback at the end of each iteration leaves the 10000 rows in
    // place.
    if (db_sda_execute_immediate(opened, fill.c_str(), 0, DB_EXEC_COMMIT) != 0)
      throw std::runtime_error("cannot fill the table");
    const TQ_REGINFO reg = registration();
    if (DB_row_lock_table_create(opened, &reg) != 0)
      throw std::runtime_error("cannot create L77");
    return opened;
  }();
  return s;
}

void BM_RowLocksThroughTheStream(benchmark::State& state) {
  DB_SESSION* s = session();
  const auto capacity = static_cast<int32_t>(state.range(0));
  std::vector<int32_t> ids(kIds);
  // Ids 1 to kIds, the same values the fill block put into BENCH_RL.
  for (int i = 0; i < kIds; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
  const TQ_REGINFO reg = registration();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // One stream is set up for locking and one for unlocking, since the mode is fixed in
    // DB_row_lock_init. Both are built anew in each iteration, so set-up and release count in the
    // measured time.
    DB_STREAM* lock = nullptr;
    DB_STREAM* unlock = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = 100;
    DB_stream_init(&lock, s, "VEK", "BENCH_RL", options);
    DB_stream_init(&unlock, s, "VEK", "BENCH_RL", options);
    int32_t id = 0;
    if (DB_row_lock_init(lock, &reg, 0, 0, capacity, ROWLOCK_LOCK_FETCHED) != 0 ||
        DB_row_lock_init(unlock, &reg, 0, 0, capacity, ROWLOCK_UNLOCK_FETCHED) != 0)
      state.SkipWithError("set-up failed");
    // The whole list goes in with one call; capacity, 150 or 250, is what was given to the stream
    // as its batch size.
    if (DB_row_lock_add(lock, kIds, ids.data(), -1, nullptr, &id) != 0)
      state.SkipWithError("lock failed");
    if (DB_row_lock_remove_by_ids(unlock, kIds, ids.data(), -1, nullptr, &id) != 0)
      state.SkipWithError("unlock failed");
    // DB_stream_free works on the stream while its memory is still there, and std::free then
    // returns the block itself. The order cannot be swapped.
    DB_stream_free(lock);
    DB_stream_free(unlock);
    std::free(lock);
    std::free(unlock);
    db_rollback(s);
    // Gives the keys "stream 150" and "stream 250", which main rebuilds from its own list. A new
    // Arg needs an entry there as well to be printed.
    g_seconds["stream " + std::to_string(capacity)] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ids_per_second"] = benchmark::Counter(
      2.0 * kIds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RowLocksThroughTheStream)
    ->Arg(150)
    ->Arg(250)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_RowLocksBareLibpq(benchmark::State& state) {
  session();
  const auto batch = static_cast<int>(state.range(0));
  PGconn* c = vek::bench::owner_libpq();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PQclear(PQexec(c, "BEGIN"));
    // The outer loop finishes all inserts before the first delete, matching the lock-then-unlock
    // order of the stream side. Both statements take the ids as their only parameter, so one loop
    // body serves both.
    for (const char* form : {"INSERT INTO vek.l77 (row_id, user_name) SELECT unnest($1::int4[]), 'VEK'",
                             "DELETE FROM vek.l77 WHERE user_name = 'VEK' AND row_id = ANY($1::int4[])"}) {
      for (int first = 1; first <= kIds; first += batch) {
        std::string array = "{";
        // The second condition shortens the last batch. With 150, 66 full batches reach 9900 and
        // the 67th holds 9901 to 10000; with 250, 40 batches fit exactly.
        for (int i = first; i < first + batch && i <= kIds; ++i)
          array += (i > first ? "," : "") + std::to_string(i);
        array += "}";
        const char* values[] = {array.c_str()};
        PGresult* r = PQexecParams(c, form, 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
        PQclear(r);
      }
    }
    // Discards whatever the two statements did, so the lock table is unchanged for the next run.
    PQclear(PQexec(c, "ROLLBACK"));
    g_seconds["libpq " + std::to_string(batch)] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ids_per_second"] = benchmark::Counter(
      2.0 * kIds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  PQfinish(c);
}
BENCHMARK(BM_RowLocksBareLibpq)
    ->Arg(150)
    ->Arg(250)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* batch : {"150", "250"}) {
    const auto a = g_seconds.find(std::string("stream ") + batch);
    const auto b = g_seconds.find(std::string("libpq ") + batch);
    // A pair is printed only when both sides ran, and the zero test protects the division. 0.3 s
    // for the stream and 0.2 s for libpq print 1.50.
    if (a != g_seconds.end() && b != g_seconds.end() && b->second > 0)
      std::printf("batch %s: stream %.3f s, libpq %.3f s, ratio %.2f\n", batch, a->second,
                  b->second, a->second / b->second);
  }
  return 0;
}

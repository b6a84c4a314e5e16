// A state view (query kind 2) over 100 000 business rows, 1% of them edited along a lineage of
// ten states, fetched 100 rows at a time through the statement layer, beside a plain SELECT of
// the business table's rows through the same layer; once with the lineage as a literal list and
// once as the sub-select on the lineages. The counters hold each ratio to the plain SELECT.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/bench_session.h"
#include "bench/bench_libpq.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_version.h"

namespace {

constexpr int kRows = 100000;
constexpr int kStates = 10;
constexpr int kStateBase = 70000;  // the lineage's ids, above what the tests make

void check(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error(sql + ": " + PQerrorMessage(c));
}

// The fixture, loaded once through libpq: BM_T (R, V), A990 and D990, and states kStateBase+1
// to kStateBase+kStates, each the child of the one before. Every state replaces 90 rows and
// deletes 10.
void load() {
  static bool loaded = [] {
    PGconn* c = vek::bench::owner_libpq();
    for (const char* t : {"bm_t", "a990", "d990"}) check(c, std::string("DROP TABLE IF EXISTS vek.") + t);
    check(c, "CREATE TABLE vek.bm_t (r integer, v integer)");
    check(c, "CREATE TABLE vek.a990 (r integer, v integer, vek_state_id integer)");
    check(c, "CREATE TABLE vek.d990 (vek_state_id integer, vek_deletes_row_id integer, "
             "deleted_at integer)");
    check(c, "INSERT INTO vek.bm_t SELECT g, g FROM generate_series(1, " + std::to_string(kRows) +
                 ") g");
    // The benchmark's database holds no instance schema: the two state tables it reads.
    check(c, "CREATE TABLE IF NOT EXISTS vek.states (state_id integer PRIMARY KEY, owner "
             "varchar(32) NOT NULL, creation_time timestamp NOT NULL, closing_time timestamp, "
             "parent_state_id integer NOT NULL)");
    check(c, "CREATE TABLE IF NOT EXISTS vek.state_lineages (state_id integer, lineage_id "
             "integer, PRIMARY KEY (state_id, lineage_id))");
    check(c, "INSERT INTO vek.state_lineages VALUES (0, 0) ON CONFLICT DO NOTHING");
    check(c, "DELETE FROM vek.state_lineages WHERE state_id > " + std::to_string(kStateBase));
    check(c, "DELETE FROM vek.states WHERE state_id > " + std::to_string(kStateBase));
    for (int i = 1; i <= kStates; ++i) {
      const int id = kStateBase + i;
      const int parent = i == 1 ? 0 : id - 1;
      check(c, "INSERT INTO vek.states VALUES (" + std::to_string(id) +
                   ", 'VEK', now(), now(), " + std::to_string(parent) + ")");
      check(c, "INSERT INTO vek.state_lineages SELECT " + std::to_string(id) +
                   ", lineage_id FROM vek.state_lineages WHERE state_id = " +
                   std::to_string(parent) + " UNION SELECT " + std::to_string(id) + ", " +
                   std::to_string(id));
      const std::string first = std::to_string((i - 1) * 100 + 1);
      const std::string last = std::to_string(i * 100);
      check(c, "INSERT INTO vek.d990 SELECT 0, g, " + std::to_string(id) +
                   " FROM generate_series(" + first + ", " + last + ") g");
      check(c, "INSERT INTO vek.a990 SELECT g, -g, " + std::to_string(id) +
                   " FROM generate_series(" + first + ", " + std::to_string(i * 100 - 10) + ") g");
    }
    check(c, "ANALYZE vek.bm_t");
    check(c, "ANALYZE vek.a990");
    check(c, "ANALYZE vek.d990");
    PQfinish(c);
    return true;
  }();
  (void)loaded;
}

DB_SESSION* session() {
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config{};
    config.process_info_callback = [](void*, void* record) {
      static_cast<int32_t*>(record)[0] = 4322;
      return 0;
    };
    config.process_lookup_callback = [](void*, int32_t, void*) { return -1; };
    config.registration_callback = [](void*, const char*, void*) { return -1; };
    config.registration_by_id_callback = [](void*, int32_t, void*) { return -1; };
    config.rollback_callback = [](void*) {};
    DB_SESSION* opened = vek::bench::open_owner(config);
    return opened;
  }();
  return s;
}

// Fetches every row of sql 100 at a time; the row count.
int fetch_all(DB_SESSION* s, const std::string& sql) {
  DB_SDA sda;
  db_sda_init(s, &sda);
  sda.define_slots = 2;
  int32_t r[100], v[100];
  int total = -1;
  if (db_sda_prepare_stmt(&sda, sql.c_str()) == 0 &&
      db_sda_define_by_pos(&sda, 1, r, 4, SQLT_INT, nullptr, nullptr, nullptr) == 0 &&
      db_sda_define_by_pos(&sda, 2, v, 4, SQLT_INT, nullptr, nullptr, nullptr) == 0) {
    int status = db_sda_execute(&sda, 100);
    while (status == 0) status = db_sda_fetch_stmt(&sda, 100);
    if (status == 1403) total = db_sda_get_row_count(&sda);
  }
  db_sda_free(&sda);
  return total;
}

std::string state_view(DB_SESSION* s, bool literal) {
  std::string lineage;
  if (literal) {
    lineage = "0";
    for (int i = 1; i <= kStates; ++i) lineage += "," + std::to_string(kStateBase + i);
  } else {
    char* text = nullptr;
    DB_state_lineage_string(s, kStateBase + kStates, 0, &text);
    lineage = text;
    std::free(text);
  }
  char r[] = "R", v[] = "V";
  char* columns[] = {r, v};
  DB_MV_TABLE_ENTRY entry{};
  std::strcpy(entry.table_name, "VEK.BM_T");
  entry.registration_id = 990;
  std::strcpy(entry.rowid_column, "R");
  entry.columns = columns;
  entry.column_count = 2;
  std::strcpy(entry.alias, "MV");
  DB_MV_QUERY_SPEC spec{};
  spec.kind = 2;
  spec.source_state_id = kStateBase + kStates;
  spec.source_lineage = lineage.data();
  spec.entries = &entry;
  spec.entry_count = 1;
  char* text = nullptr;
  if (db_sql_gen_mv_query(s, &spec, nullptr, "VEK.BM_T", "VEK", 0, 0, &text) != 0)
    throw std::runtime_error("generation failed");
  const std::string sql = std::string("SELECT MV.R, MV.V FROM ") + text;
  std::free(text);
  return sql;
}

double g_plain_seconds = 0;

void BM_PlainSelect(benchmark::State& state) {
  load();
  DB_SESSION* s = session();
  fetch_all(s, "SELECT b.R, b.V FROM VEK.BM_T b");  // warm: the first read loads the table
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (fetch_all(s, "SELECT b.R, b.V FROM VEK.BM_T b") != kRows)
      state.SkipWithError("wrong row count");
    g_plain_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_PlainSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void state_view_bench(benchmark::State& state, bool literal) {
  load();
  DB_SESSION* s = session();
  const std::string sql = state_view(s, literal);
  // Each state deletes 10 of its hundred rows for good.
  const int expected = kRows - kStates * 10;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (fetch_all(s, sql) != expected) state.SkipWithError("wrong row count");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (g_plain_seconds > 0) state.counters["ratio_to_plain"] = seconds / g_plain_seconds;
  std::printf("state view (%s) / plain SELECT: %.2f\n", literal ? "literal lineage" : "sub-select",
              g_plain_seconds > 0 ? seconds / g_plain_seconds : 0.0);
}

void BM_StateViewLiteralLineage(benchmark::State& state) { state_view_bench(state, true); }
void BM_StateViewSubSelect(benchmark::State& state) { state_view_bench(state, false); }
BENCHMARK(BM_StateViewLiteralLineage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateViewSubSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

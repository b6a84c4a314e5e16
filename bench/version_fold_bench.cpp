// Folding states of a versioned table: a state folded into the base table
// (DB_registered_table_make_state_base) and a parent state folded into its child
// (DB_registered_table_trim_states, after trimming the lineage), over a table of
// VEK_BENCH_ROWS rows (default 5000, the CI smoke; 100000 for the full run) of which 10% are
// edited in the folded state (half replaced, a quarter deleted, a quarter new rows). Beside
// each, bare libpq runs the same PostgreSQL statements the database layer sent (read back from
// the session's prepared statements) on the same data. Each fold runs twice, the second time
// with the same texts already translated. Prints the times and the ratios.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_libpq.h"
#include "bench/bench_session.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"

namespace {

constexpr int32_t kRegistration = 79;
std::map<std::string, double> g_seconds;

int rows() {
  const char* v = std::getenv("VEK_BENCH_ROWS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n >= 100 ? n : 5000;
}

int process_info(void*, void* record) {
  static_cast<int32_t*>(record)[0] = 4323;
  return 0;
}
int no_lookup(void*, int32_t, void*) { return -1; }
int no_registration(void*, const char*, void*) { return -220; }
void no_rollback(void*) {}

TQ_REGINFO registration() {
  TQ_REGINFO reg{};
  reg.registration_id = kRegistration;
  std::snprintf(reg.owner, sizeof reg.owner, "VEK");
  std::snprintf(reg.table_name, sizeof reg.table_name, "BENCH_FOLD");
  std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "OBJECTID");
  reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK | TQ_REG_MULTIVERSION;
  reg.minimum_id = 1;
  return reg;
}

void run(DB_SESSION* s, const std::string& sql, int32_t mode = DB_EXEC_DDL) {
  if (db_sda_execute_immediate(s, sql.c_str(), 0, mode) != 0)
    throw std::runtime_error("failed: " + sql);
}

int32_t new_state(DB_SESSION* s, int32_t parent) {
  std::vector<unsigned char> lineage(8);
  unsigned char* end = TQS_encode_varLONG(parent, lineage.data() + 1);
  lineage[0] = static_cast<unsigned char>(end - lineage.data() - 1);
  TQ_STATEINFO record{};
  record.lineage_length = 1;
  record.lineage = lineage.data();
  int32_t state = 0;
  if (DB_sp_states_def_insert(s, &record, &state) != 0) throw std::runtime_error("state");
  run(s, "COMMIT", DB_EXEC_NORMAL);
  return state;
}

struct Fixture {
  DB_SESSION* session = nullptr;
  PGconn* pg = nullptr;
  int32_t parent = 0;  // edited in 10% of the rows
  int32_t child = 0;   // a child of parent, edited in 1%
};

// The owner's session with the packages, the versioned BENCH_FOLD and two states.
Fixture& fixture() {
  static std::unique_ptr<vek::test::TempHome> home;
  static Fixture f = [] {
    home = std::make_unique<vek::test::TempHome>();
    DB_HOST_CONFIG config{};
    config.process_info_callback = process_info;
    config.process_lookup_callback = no_lookup;
    config.registration_callback = no_registration;
    config.registration_by_id_callback = no_lookup;
    config.rollback_callback = no_rollback;
    Fixture made;
    made.session = vek::bench::open_owner_with_catalog(config);
    made.pg = vek::bench::owner_libpq();
    db_sda_execute_immediate(made.session, "DROP TABLE BENCH_FOLD", 0, DB_EXEC_DDL);
    for (const char* t : {"A79", "D79"})
      db_sda_execute_immediate(made.session, (std::string("DROP TABLE ") + t).c_str(), 0,
                               DB_EXEC_DDL);
    run(made.session,
        "CREATE TABLE BENCH_FOLD (objectid INTEGER NOT NULL, v INTEGER, name VARCHAR2(20))");
    TQ_REGINFO reg = registration();
    reg.object_flags &= ~TQ_REG_MULTIVERSION;
    DB_sp_registry_def_delete(made.session, kRegistration);
    if (DB_sp_registry_def_insert(made.session, &reg) != 0 ||
        DB_registered_table_multiversion(made.session, &reg, 1) != 0)
      throw std::runtime_error("cannot version BENCH_FOLD");
    made.parent = new_state(made.session, 0);
    made.child = new_state(made.session, made.parent);
    return made;
  }();
  return f;
}

// The data before each fold: the base rows 1..n; in the parent state n/20 rows replaced,
// n/40 deleted and n/40 new; in the child n/100 of the parent's versions replaced again.
void load(const Fixture& f) {
  const int n = rows();
  const std::string p = std::to_string(f.parent), c = std::to_string(f.child);
  const std::string nn = std::to_string(n);
  for (const std::string& sql :
       {std::string("TRUNCATE vek.bench_fold, vek.a79, vek.d79"),
        "INSERT INTO vek.bench_fold (objectid, v, name) SELECT g, g, 'row ' || g FROM "
        "generate_series(1, " +
            nn + ") g",
        // replaced: every 20th row
        "INSERT INTO vek.a79 (objectid, v, name, vek_state_id) SELECT g, -g, 'new', " + p +
            " FROM generate_series(20, " + nn + ", 20) g",
        "INSERT INTO vek.d79 (vek_state_id, vek_deletes_row_id, deleted_at) SELECT 0, g, " + p +
            " FROM generate_series(20, " + nn + ", 20) g",
        // deleted: every 40th row counted from 7
        "INSERT INTO vek.d79 (vek_state_id, vek_deletes_row_id, deleted_at) SELECT 0, g, " + p +
            " FROM generate_series(7, " + nn + ", 40) g",
        // new rows
        "INSERT INTO vek.a79 (objectid, v, name, vek_state_id) SELECT " + nn +
            " + g, g, "
            "'added', " +
            p + " FROM generate_series(1, " + std::to_string(n / 40) + ") g",
        // the child replaces every 100th of the parent's replaced rows
        "INSERT INTO vek.a79 (objectid, v, name, vek_state_id) SELECT g, 1, 'child', " + c +
            " FROM generate_series(100, " + nn + ", 100) g",
        "INSERT INTO vek.d79 (vek_state_id, vek_deletes_row_id, deleted_at) SELECT " + p + ", g, " +
            c + " FROM generate_series(100, " + nn + ", 100) g",
        std::string("ANALYZE vek.bench_fold"), std::string("ANALYZE vek.a79"),
        std::string("ANALYZE vek.d79")})
    vek::bench::exec_libpq(f.pg, sql);
}

// The session's prepared statements: name -> text.
std::map<std::string, std::string> prepared(DB_SESSION* s) {
  std::map<std::string, std::string> out;
  DB_SDA sda;
  db_sda_init(s, &sda);
  sda.define_slots = 2;
  std::vector<char> name(256), text(1 << 16);
  if (db_sda_prepare_stmt(&sda, "SELECT name, statement FROM pg_prepared_statements") == 0 &&
      db_sda_define_by_pos(&sda, 1, name.data(), static_cast<int32_t>(name.size()), SQLT_STR,
                           nullptr, nullptr, nullptr) == 0 &&
      db_sda_define_by_pos(&sda, 2, text.data(), static_cast<int32_t>(text.size()), SQLT_STR,
                           nullptr, nullptr, nullptr) == 0 &&
      db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL) == 0)
    while (db_sda_fetch_stmt(&sda, 1) == 0) out[name.data()] = text.data();
  db_sda_free(&sda);
  return out;
}

// The PostgreSQL statements the call prepared, in preparation order (names are numbered).
template <typename Call>
std::vector<std::string> timed(const char* key, Call call) {
  Fixture& f = fixture();
  load(f);
  const auto before = prepared(f.session);
  const auto start = std::chrono::steady_clock::now();
  if (int rc = call(f); rc != 0)
    throw std::runtime_error(std::string(key) + " failed: " + f.session->xerr.message);
  g_seconds[key] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<std::pair<long, std::string>> made;
  for (const auto& [name, text] : prepared(f.session)) {
    if (before.count(name) != 0 || text.find("pg_prepared_statements") != std::string::npos)
      continue;
    std::size_t digits = name.find_first_of("0123456789");
    made.emplace_back(digits == std::string::npos ? 0 : std::atol(name.c_str() + digits), text);
  }
  std::sort(made.begin(), made.end());
  std::vector<std::string> out;
  for (auto& [order, text] : made) out.push_back(text);
  // Once more on fresh data: the statement texts are the same, so their translations and
  // prepared statements are reused.
  load(f);
  const auto again = std::chrono::steady_clock::now();
  if (int rc = call(f); rc != 0)
    throw std::runtime_error(std::string(key) + " failed again: " + f.session->xerr.message);
  g_seconds[std::string(key) + " again"] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
  return out;
}

// The same statements over libpq in one transaction, on freshly loaded data.
void baseline(const char* key, const std::vector<std::string>& statements) {
  Fixture& f = fixture();
  load(f);
  const auto start = std::chrono::steady_clock::now();
  vek::bench::exec_libpq(f.pg, "BEGIN");
  for (const std::string& sql : statements) {
    if (sql.find('$') != std::string::npos) throw std::runtime_error("a bind in " + sql);
    vek::bench::exec_libpq(f.pg, sql);
  }
  vek::bench::exec_libpq(f.pg, "COMMIT");
  g_seconds[key] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> g_base_statements, g_trim_statements;

void BM_MakeStateBase(benchmark::State& state) {
  for (auto _ : state) {
    try {
      g_base_statements = timed("base", [](Fixture& f) {
        const TQ_REGINFO reg = registration();
        const std::string p = std::to_string(f.parent);
        return DB_registered_table_make_state_base(f.session, &reg, f.parent, 0, p.c_str(),
                                                   p.c_str());
      });
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
  state.counters["statements"] = static_cast<double>(g_base_statements.size());
}
BENCHMARK(BM_MakeStateBase)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MakeStateBaseBareLibpq(benchmark::State& state) {
  for (auto _ : state) {
    try {
      baseline("base libpq", g_base_statements);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}
BENCHMARK(BM_MakeStateBaseBareLibpq)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TrimStates(benchmark::State& state) {
  for (auto _ : state) {
    try {
      g_trim_statements = timed("trim", [](Fixture& f) {
        const TQ_REGINFO reg = registration();
        const std::string p = std::to_string(f.parent);
        const std::string chain = p + "," + std::to_string(f.child);
        return DB_registered_table_trim_states(f.session, &reg, f.child, 0, chain.c_str(),
                                               p.c_str());
      });
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
  state.counters["statements"] = static_cast<double>(g_trim_statements.size());
  // The parent leaves the child's lineage, as the host does after the fold; one package call
  // on the states table, apart from the row count.
  Fixture& f = fixture();
  const auto start = std::chrono::steady_clock::now();
  if (DB_sp_states_def_trim_lineage(f.session, f.child, 0, f.child) != 0 ||
      db_sda_execute_immediate(f.session, "COMMIT", 0, DB_EXEC_NORMAL) != 0)
    state.SkipWithError("trim_lineage failed");
  state.counters["trim_lineage_ms"] =
      1000 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
BENCHMARK(BM_TrimStates)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TrimStatesBareLibpq(benchmark::State& state) {
  for (auto _ : state) {
    try {
      baseline("trim libpq", g_trim_statements);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}
BENCHMARK(BM_TrimStatesBareLibpq)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* key : {"base", "trim"}) {
    const auto a = g_seconds.find(key);
    const auto b = g_seconds.find(std::string(key) + " libpq");
    const auto c = g_seconds.find(std::string(key) + " again");
    if (a != g_seconds.end() && b != g_seconds.end() && c != g_seconds.end() && b->second > 0)
      std::printf(
          "%s over %d rows, 10%% edited: database layer %.3f s (%.3f s with the "
          "translations cached), bare libpq %.3f s, ratio %.2f (%.2f)\n",
          key, rows(), a->second, c->second, b->second, a->second / b->second,
          c->second / b->second);
  }
  return 0;
}

// The table command as an administrator runs it: create, register, list, unregister and
// delete, each a process of its own over a listener, beside psql -c of the equivalent SQL (one process per
// statement on the same database). Prints the ratio of the two wall times; there is no goal,
// the figure is for information.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_listener.h"
#include "tests/outside/hosts/wire_client.h"
#include "tests/tools/vektable/vektable_command.h"

namespace {

using vek::test::wire::Listener;
namespace vt = vek::test::vektable;

using Instance = vek::bench::ListenerInstance;
Instance& instance() { return vek::bench::listener_instance(); }

// Zero means not measured yet; Finalize prints the ratio once both are positive.
double g_command_seconds = 0;
double g_psql_seconds = 0;

// Runs one vektable process and waits for its result. A non-zero exit status counts as failure,
// and both of its output streams are then shown.
bool command(Instance& i, const std::vector<std::string>& args) {
  const std::map<std::string, std::string> env = {{"VEKSERVER", "127.0.0.1"},
                                                  {"VEKINSTANCE", i.listener->instance()},
                                                  {"VEKUSER", "vek"},
                                                  {"VEKPASSWORD", i.password}};
  const vt::Result r = vt::run(i.home->path() / "bin" / "vektable", args, env, "", i.home->path());
  if (r.status != 0) std::fprintf(stderr, "vektable failed: %s%s", r.out.c_str(), r.err.c_str());
  return r.status == 0;
}

// One iteration is five processes, one after the other. The && chain stops at the first failure,
// and the final delete lets the next iteration create bench_t again. No rows are inserted, so the
// list step searches an empty table.
void BM_VektableSequence(benchmark::State& state) {
  Instance& i = instance();
  for (auto _ : state) {
    const bool ok =
        command(i, {"-o", "create", "-t", "bench_t", "-d", "id integer not null, name string(40)",
                    "-q"}) &&
        command(i, {"-o", "register", "-t", "bench_t", "-c", "id", "-C", "VEK", "-q"}) &&
        command(i, {"-o", "list", "-t", "bench_t", "-c", "name", "-v", "x", "-q"}) &&
        command(i, {"-o", "unregister", "-t", "bench_t", "-N", "-q"}) &&
        command(i, {"-o", "delete", "-t", "bench_t", "-N", "-q"});
    if (!ok) {
      // Leaving the loop matters: after a partial sequence bench_t may still exist, and the next
      // create would meet it.
      state.SkipWithError("a command failed");
      break;
    }
  }
}

// Goes through the same vt::run as command, so both sides pay the same cost of launching a
// process. -X keeps a user's psql startup file from changing the behaviour or the timing.
bool psql(Instance& i, const std::string& sql) {
  const std::map<std::string, std::string> env = {{"PGPASSWORD", i.password}};
  const char* socket = std::getenv("VEKDB_SOCKET_DIR");
  const char* port = std::getenv("VEKDB_PORT");
  const vt::Result r = vt::run("/usr/bin/psql",
                               {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", socket ? socket : "",
                                "-p", port ? port : "", "-d", vek::test::Database::get().name(),
                                "-U", "vek", "-c", sql},
                               env, "", i.home->path());
  if (r.status != 0) std::fprintf(stderr, "psql failed: %s", r.err.c_str());
  return r.status == 0;
}

// Mirrors the vektable sequence step by step. The registry row is written by hand under a fixed
// id, so the fourth statement can delete it without looking it up; that id must be free when an
// iteration starts.
void BM_PsqlSequence(benchmark::State& state) {
  Instance& i = instance();
  for (auto _ : state) {
    const bool ok =
        psql(i, "CREATE TABLE bench_p (id integer NOT NULL, name varchar(40))") &&
        psql(i, "INSERT INTO table_registry (registration_id, table_name, owner, rowid_column, "
                "object_flags, registration_date) VALUES (999999, 'BENCH_P', 'VEK', 'ID', 3, "
                "0)") &&
        psql(i, "SELECT id, name FROM bench_p WHERE name = 'x'") &&
        psql(i, "DELETE FROM table_registry WHERE registration_id = 999999") &&
        psql(i, "DROP TABLE bench_p");
    if (!ok) {
      state.SkipWithError("psql failed");
      break;
    }
  }
}

// Each sequence's mean wall time, and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Failed runs would give a misleading mean, and zero iterations would divide by zero.
      if (r.iterations == 0 || r.error_occurred) continue;
      // The accumulated time is the total in seconds over all iterations: 1.5 s over 3 iterations
      // gives 0.5 s per sequence.
      const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      if (r.benchmark_name().find("Vektable") != std::string::npos) g_command_seconds = seconds;
      if (r.benchmark_name().find("Psql") != std::string::npos) g_psql_seconds = seconds;
    }
  }
  // The ratio is vektable time over psql time, so above 1 the command is slower: 0.6 s against 0.3
  // s prints 2.00. If a filter leaves out either sequence, no ratio line appears.
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (g_command_seconds > 0 && g_psql_seconds > 0)
      std::printf("create-register-list-unregister-delete: vektable %.1f ms, psql -c %.1f ms, ratio %.2f\n",
                  g_command_seconds * 1e3, g_psql_seconds * 1e3,
                  g_command_seconds / g_psql_seconds);
  }
};

// The count is fixed at three, so the library does not search for one; each run starts 15
// processes. Their work is not in this process's CPU time, hence real time.
BENCHMARK(BM_VektableSequence)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PsqlSequence)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // This call drives both ReportRuns and Finalize, so the ratio is printed before it returns.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The database stand-in against plain libpq: the same prepared single-row SELECT and INSERT,
// once through OCI (with and without the per-statement savepoint) and once straight on libpq;
// then pairs that run both sides in turn within one loop (so that both see the same machine
// load) and print their ratio: a cached statement, a 250-row array INSERT against one 250-row
// INSERT ... VALUES, a 250-key array DELETE against one DELETE of an array of keys, and the
// first prepare of a new text against libpq's prepare and describe.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/oci8/oci.h"
#include "bench/bench_libpq.h"
#include "tests/support/test_support.h"

namespace {

// One OCI logon as the owner; savepoints chooses the statement-level atomicity mode.
struct Oci {
  explicit Oci(bool savepoints) {
    // Lives to the end of the constructor, so the setting covers the creation of the environment
    // and the logon. Each Oci can thus choose its own mode.
    vek::test::ScopedEnv mode("VEKDB_OCI8_SAVEPOINTS", savepoints ? "1" : "0");
    const std::string pw = vek::test::Database::get().owner_password();
    OCIEnvInit(&env, OCI_DEFAULT, 0, nullptr);
    // The error handle comes first among the handles because the attach, attribute and session
    // calls below all take it.
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&srv), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&svc), OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&ses), OCI_HTYPE_SESSION, 0, nullptr);
    OCIServerAttach(srv, err, reinterpret_cast<const text*>(""), 0, OCI_DEFAULT);
    // The service context has to know its server before OCISessionBegin, which is given only the
    // context and the session.
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>("VEK"), 3, OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>(pw.c_str()),
               static_cast<ub4>(pw.size()), OCI_ATTR_PASSWORD, err);
    if (OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) {
      throw std::runtime_error("OCISessionBegin failed");
    }
    // Statements are executed on svc alone, so the session that was just begun has to be attached
    // to it first.
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
  }
  ~Oci() {
    // Undoes the logon backwards: session, server, then the handles. The environment goes last
    // because the others were allocated from it.
    OCISessionEnd(svc, err, ses, OCI_DEFAULT);
    OCIServerDetach(srv, err, OCI_DEFAULT);
    OCIHandleFree(ses, OCI_HTYPE_SESSION);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    OCIHandleFree(srv, OCI_HTYPE_SERVER);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
  }
  // Returns a new statement handle, which the caller has to free. Throws when the text cannot be
  // prepared.
  OCIStmt* prepare(const char* sql) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    if (OCIStmtPrepare(st, err, reinterpret_cast<const text*>(sql),
                       static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX,
                       OCI_DEFAULT) != OCI_SUCCESS) {
      throw std::runtime_error(std::string("prepare failed: ") + sql);
    }
    return st;
  }
  // Runs a text that opens the transaction the measured statements then run in.
  void run_open(const char* sql) {
    OCIStmt* st = prepare(sql);
    // OCI_DEFAULT does not commit, so the transaction stays open on svc after the statement handle
    // is gone. The result is not looked at.
    OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
  void run(const char* sql) {
    OCIStmt* st = prepare(sql);
    // Commits at once, which makes the table and its rows from setup_table visible to the other
    // connections.
    OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS);
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;
};


// Every benchmark calls this, and only the first call does the work. The flag is set beforehand,
// so a setup that threw is not tried again.
void setup_table() {
  static bool done = false;
  if (done) return;
  done = true;
  Oci o(true);
  o.run("CREATE TABLE bench_t (id NUMBER(10) PRIMARY KEY, name VARCHAR2(40))");
  // Ids 1 to 1000, with 'row 7' for id 7. The lookups cycle through exactly this range, and the
  // inserts of the benchmarks start far above it.
  o.run("INSERT INTO bench_t SELECT g, 'row ' || g FROM generate_series(1, 1000) g");
}

void BM_SelectOci(benchmark::State& state) {
  setup_table();
  Oci o(state.range(0) != 0);
  OCIStmt* st = o.prepare("SELECT name FROM bench_t WHERE id = :id");
  // Bound by address: the loop only changes the variable, and the next execute reads the new value
  // without another bind.
  int id = 1;
  // The 40 characters of the column and the terminator that SQLT_STR adds.
  char name[41];
  OCIBind* b = nullptr;
  OCIDefine* d = nullptr;
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":id"), 3, &id, sizeof id, SQLT_INT,
                nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIDefineByPos(st, &d, o.err, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  // inside a transaction, as the system runs its reads during edits
  OCIStmt* open = o.prepare("UPDATE bench_t SET name = name WHERE id = 0");
  OCIStmtExecute(o.svc, open, o.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  OCIHandleFree(open, OCI_HTYPE_STMT);
  for (auto _ : state) {
    // Starts with 2 and walks up to 1000, where 1000 % 1000 + 1 leads back to 1, so every lookup
    // finds a row.
    id = id % 1000 + 1;
    if (OCIStmtExecute(o.svc, st, o.err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
      state.SkipWithError("execute failed");
      break;
    }
    benchmark::DoNotOptimize(name);
  }
  OCITransRollback(o.svc, o.err, OCI_DEFAULT);
  OCIHandleFree(st, OCI_HTYPE_STMT);
}
// The argument is handed to the Oci constructor: 1 runs with savepoints, 0 without.
BENCHMARK(BM_SelectOci)->Arg(1)->Arg(0)->ArgName("savepoint");

void BM_SelectLibpq(benchmark::State& state) {
  setup_table();
  PGconn* c = vek::bench::owner_libpq();
  // With no types given, the server infers $1 from the id column. There is no BEGIN on this
  // connection, so each execution is a transaction of its own.
  PQclear(PQprepare(c, "s", "SELECT name FROM vek.bench_t WHERE id = $1", 0, nullptr));
  int id = 1;
  for (auto _ : state) {
    id = id % 1000 + 1;
    const std::string v = std::to_string(id);
    // Only a pointer to the characters of v, which therefore has to outlive the call.
    const char* values[] = {v.c_str()};
    PGresult* r = PQexecPrepared(c, "s", 1, values, nullptr, nullptr, 0);
    // An error result has no rows either, so this one test also catches a failed execution.
    if (PQntuples(r) != 1) {
      state.SkipWithError("no row");
      PQclear(r);
      break;
    }
    benchmark::DoNotOptimize(PQgetvalue(r, 0, 0));
    PQclear(r);
  }
  PQfinish(c);
}
BENCHMARK(BM_SelectLibpq);

void BM_InsertOci(benchmark::State& state) {
  setup_table();
  Oci o(state.range(0) != 0);
  OCIStmt* st = o.prepare("INSERT INTO bench_t (id, name) VALUES (:id, :name)");
  // Static, because the library may call the function several times while it looks for a suitable
  // iteration count; the ids go on from the last call instead of starting over.
  static int next_id = 1000000;
  int id = 0;
  // Eight characters and a terminator; sizeof passes all 9 bytes to the bind, and SQLT_STR ends
  // the value at the terminator.
  char name[] = "inserted";
  OCIBind* b = nullptr;
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":id"), 3, &id, sizeof id, SQLT_INT,
                nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":name"), 5, name, sizeof name,
                SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  for (auto _ : state) {
    id = ++next_id;
    if (OCIStmtExecute(o.svc, st, o.err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
      state.SkipWithError("execute failed");
      break;
    }
  }
  // Takes back the inserted rows, so the table is left with its 1000 rows for the next benchmark.
  OCITransRollback(o.svc, o.err, OCI_DEFAULT);
  OCIHandleFree(st, OCI_HTYPE_STMT);
}
BENCHMARK(BM_InsertOci)->Arg(1)->Arg(0)->ArgName("savepoint");

void BM_InsertLibpq(benchmark::State& state) {
  setup_table();
  PGconn* c = vek::bench::owner_libpq();
  // Without it each INSERT would commit by itself, and the time would include a commit per row.
  PQclear(PQexec(c, "BEGIN"));
  PQclear(PQprepare(c, "i", "INSERT INTO vek.bench_t (id, name) VALUES ($1, $2)", 0, nullptr));
  static int next_id = 5000000;
  for (auto _ : state) {
    const std::string v = std::to_string(++next_id);
    const char* values[] = {v.c_str(), "inserted"};
    PGresult* r = PQexecPrepared(c, "i", 2, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      // The message belongs to r, so it is handed on before PQclear frees it.
      state.SkipWithError(PQresultErrorMessage(r));
      PQclear(r);
      break;
    }
    PQclear(r);
  }
  PQclear(PQexec(c, "ROLLBACK"));
  PQfinish(c);
}
BENCHMARK(BM_InsertLibpq);

// Times one OCI step and one libpq step in turn; reports both means and their ratio.
class Pair {
 public:
  // The time b both ends the OCI step and starts the libpq step, so nothing between them is left
  // out. The libpq step runs even when the OCI step has failed, and both times are counted. The
  // template parameter Oci hides the struct of that name in here.
  template <typename Oci, typename Libpq>
  bool step(Oci&& oci, Libpq&& libpq) {
    using Clock = std::chrono::steady_clock;
    const auto a = Clock::now();
    const bool ok_oci = oci();
    const auto b = Clock::now();
    const bool ok_pq = libpq();
    const auto c = Clock::now();
    oci_ += std::chrono::duration<double, std::micro>(b - a).count();
    pq_ += std::chrono::duration<double, std::micro>(c - b).count();
    ++n_;
    return ok_oci && ok_pq;
  }
  // Turns the sums into means. Three steps with 300 us in OCI and 200 us in libpq give 100, 66.7
  // and a ratio of 1.5; above 1, OCI is slower. Without a step there is nothing to divide by, and
  // no counters are set.
  void report(benchmark::State& state) const {
    if (n_ == 0) return;
    state.counters["oci_us"] = oci_ / static_cast<double>(n_);
    state.counters["libpq_us"] = pq_ / static_cast<double>(n_);
    state.counters["ratio"] = pq_ > 0 ? oci_ / pq_ : 0;
  }

 private:
  double oci_ = 0;
  double pq_ = 0;
  long n_ = 0;
};

// Reports a pair run and undoes its work on both sides: the OCI transaction and statement,
// the libpq transaction and connection.
void end_pair(benchmark::State& state, const Pair& pair, Oci& o, OCIStmt* st, PGconn* c) {
  // The rollbacks need both connections, so they come before PQfinish here and before the caller's
  // Oci goes out of scope and ends its session.
  pair.report(state);
  OCITransRollback(o.svc, o.err, OCI_DEFAULT);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  PQclear(PQexec(c, "ROLLBACK"));
  PQfinish(c);
}

// A cached single-row SELECT inside a transaction, both sides.
void BM_PairCachedSelect(benchmark::State& state) {
  setup_table();
  Oci o(true);
  PGconn* c = vek::bench::owner_libpq();
  OCIStmt* st = o.prepare("SELECT name FROM bench_t WHERE id = :id");
  int id = 1;
  char name[41];
  OCIBind* b = nullptr;
  OCIDefine* d = nullptr;
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":id"), 3, &id, sizeof id, SQLT_INT,
                nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIDefineByPos(st, &d, o.err, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  // The counterpart of the BEGIN on the libpq side: it matches no row and only opens the
  // transaction.
  o.run_open("UPDATE bench_t SET name = name WHERE id = 0");
  PQclear(PQexec(c, "BEGIN"));
  PQclear(PQprepare(c, "s", "SELECT name FROM vek.bench_t WHERE id = $1", 0, nullptr));
  Pair pair;
  for (auto _ : state) {
    // Changed once per iteration, outside the timed steps, so both sides look up the same row.
    id = id % 1000 + 1;
    const bool ok = pair.step(
        [&] { return OCIStmtExecute(o.svc, st, o.err, 1, 0, nullptr, nullptr, OCI_DEFAULT) == OCI_SUCCESS; },
        [&] {
          const std::string v = std::to_string(id);
          const char* values[] = {v.c_str()};
          PGresult* r = PQexecPrepared(c, "s", 1, values, nullptr, nullptr, 0);
          const bool got = PQntuples(r) == 1;
          PQclear(r);
          return got;
        });
    if (!ok) {
      state.SkipWithError("execute failed");
      break;
    }
  }
  end_pair(state, pair, o, st, c);
}
BENCHMARK(BM_PairCachedSelect);

// A cached single-row INSERT inside a transaction (each OCI statement under its savepoint).
void BM_PairCachedInsert(benchmark::State& state) {
  setup_table();
  Oci o(true);
  PGconn* c = vek::bench::owner_libpq();
  OCIStmt* st = o.prepare("INSERT INTO bench_t (id, name) VALUES (:id, :name)");
  // Both sides draw from this one counter: the first iteration inserts 10000001 through OCI and
  // 10000002 through libpq. They must not share a key. Both transactions stay open, so the second
  // insert of a key would wait for the first transaction to end, and this same thread is the one
  // that ends it.
  static int next_id = 10000000;
  int id = 0;
  char name[] = "inserted";
  OCIBind* b = nullptr;
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":id"), 3, &id, sizeof id, SQLT_INT,
                nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":name"), 5, name, sizeof name,
                SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  o.run_open("UPDATE bench_t SET name = name WHERE id = 0");
  PQclear(PQexec(c, "BEGIN"));
  PQclear(PQprepare(c, "i", "INSERT INTO vek.bench_t (id, name) VALUES ($1, $2)", 0, nullptr));
  Pair pair;
  for (auto _ : state) {
    const bool ok = pair.step(
        [&] {
          // Written to the bound variable before the execute that reads it.
          id = ++next_id;
          return OCIStmtExecute(o.svc, st, o.err, 1, 0, nullptr, nullptr, OCI_DEFAULT) == OCI_SUCCESS;
        },
        [&] {
          const std::string v = std::to_string(++next_id);
          const char* values[] = {v.c_str(), "inserted"};
          PGresult* r = PQexecPrepared(c, "i", 2, values, nullptr, nullptr, 0);
          const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
          PQclear(r);
          return done;
        });
    if (!ok) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  end_pair(state, pair, o, st, c);
}
BENCHMARK(BM_PairCachedInsert);

// 250 rows: one array execute through OCI against one prepared 250-row INSERT ... VALUES.
void BM_PairArrayInsert(benchmark::State& state) {
  constexpr int kRows = 250;
  setup_table();
  Oci o(true);
  PGconn* c = vek::bench::owner_libpq();
  OCIStmt* st = o.prepare("INSERT INTO bench_t (id, name) VALUES (:id, :name)");
  static int next_id = 20000000;
  int ids[kRows];
  // The longest text, "row 249", takes 8 of the 16 bytes with its terminator.
  char names[kRows][16];
  OCIBind* b = nullptr;
  // The arrays are bound once. The value size is also the step from one element to the next: the
  // size of an int here, 16 bytes for the names.
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":id"), 3, ids, sizeof ids[0],
                SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":name"), 5, names, sizeof names[0],
                SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  o.run_open("UPDATE bench_t SET name = name WHERE id = 0");
  std::string multi = "INSERT INTO vek.bench_t (id, name) VALUES ";
  for (int r = 0; r < kRows; ++r) {
    // Numbers the parameters in pairs: row 0 gives ($1, $2), row 249 gives ($499, $500).
    multi += (r > 0 ? ", ($" : "($") + std::to_string(2 * r + 1) + ", $" + std::to_string(2 * r + 2) + ")";
  }
  PQclear(PQexec(c, "BEGIN"));
  PQclear(PQprepare(c, "m", multi.c_str(), 0, nullptr));
  std::vector<std::string> texts(2 * kRows);
  std::vector<const char*> values(2 * kRows);
  Pair pair;
  for (auto _ : state) {
    const bool ok = pair.step(
        [&] {
          // Filling the arrays is part of the timed step, as building the texts is on the libpq
          // side.
          for (int r = 0; r < kRows; ++r) {
            ids[r] = ++next_id;
            std::snprintf(names[r], sizeof names[r], "row %d", r);
          }
          // The iteration count of kRows makes this a single execute that takes one element of
          // each array per row.
          return OCIStmtExecute(o.svc, st, o.err, kRows, 0, nullptr, nullptr, OCI_DEFAULT) == OCI_SUCCESS;
        },
        [&] {
          for (int r = 0; r < kRows; ++r) {
            // An even position holds the id of row r and the odd one after it the name, in the
            // order of the $ numbers.
            texts[2 * static_cast<size_t>(r)] = std::to_string(++next_id);
            texts[2 * static_cast<size_t>(r) + 1] = "row " + std::to_string(r);
          }
          // The pointers are taken after all texts are assigned, since an assignment can move a
          // string's buffer.
          for (size_t k = 0; k < texts.size(); ++k) values[k] = texts[k].c_str();
          PGresult* r = PQexecPrepared(c, "m", 2 * kRows, values.data(), nullptr, nullptr, 0);
          const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
          PQclear(r);
          return done;
        });
    if (!ok) {
      state.SkipWithError("array insert failed");
      break;
    }
  }
  end_pair(state, pair, o, st, c);
}
BENCHMARK(BM_PairArrayInsert);

// 250 keys: one array DELETE through OCI against one DELETE of the same keys as an array
// parameter (keys that match no row, so that both sides can run in their own transactions).
void BM_PairArrayDelete(benchmark::State& state) {
  constexpr int kRows = 250;
  setup_table();
  Oci o(true);
  PGconn* c = vek::bench::owner_libpq();
  OCIStmt* st = o.prepare("DELETE FROM bench_t WHERE id = :id");
  // One counter for both sides: in the first iteration OCI deletes 30000001 to 30000250, and the
  // libpq list starts at 30000251.
  static int next_id = 30000000;
  int ids[kRows];
  OCIBind* b = nullptr;
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":id"), 3, ids, sizeof ids[0],
                SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  o.run_open("UPDATE bench_t SET name = name WHERE id = 0");
  PQclear(PQexec(c, "BEGIN"));
  // $1 arrives as text such as {30000251,30000252}, which the cast turns into an integer array, so
  // one parameter carries all keys.
  PQclear(PQprepare(c, "d", "DELETE FROM vek.bench_t WHERE id = ANY ($1::integer[])", 0, nullptr));
  Pair pair;
  for (auto _ : state) {
    const bool ok = pair.step(
        [&] {
          for (int r = 0; r < kRows; ++r) ids[r] = ++next_id;
          return OCIStmtExecute(o.svc, st, o.err, kRows, 0, nullptr, nullptr, OCI_DEFAULT) == OCI_SUCCESS;
        },
        [&] {
          std::string list = "{";
          for (int r = 0; r < kRows; ++r) {
            if (r > 0) list += ',';
            list += std::to_string(++next_id);
          }
          list += "}";
          const char* values[] = {list.c_str()};
          PGresult* r = PQexecPrepared(c, "d", 1, values, nullptr, nullptr, 0);
          const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
          PQclear(r);
          return done;
        });
    if (!ok) {
      state.SkipWithError("array delete failed");
      break;
    }
  }
  end_pair(state, pair, o, st, c);
}
BENCHMARK(BM_PairArrayDelete);

// The first prepare of a text never seen (translation, server prepare and describe, the
// privilege probe) against libpq's prepare and describe of the same text.
void BM_PairFirstPrepare(benchmark::State& state) {
  setup_table();
  Oci o(true);
  PGconn* c = vek::bench::owner_libpq();
  // Static, so that a repeated call of this function does not come back to a text that has been
  // prepared before.
  static long serial = 0;
  Pair pair;
  for (auto _ : state) {
    const long n = ++serial;
    // For n = 7 this adds AND name <> 'x7'. The literal makes the text new in each iteration, so
    // no cache of statements by text can answer it.
    const std::string tail = " AND name <> 'x" + std::to_string(n) + "'";
    const bool ok = pair.step(
        [&] {
          const std::string sql = "SELECT id, name FROM bench_t WHERE id = :id" + tail;
          OCIStmt* st = nullptr;
          OCIHandleAlloc(o.env, reinterpret_cast<dvoid**>(&st), OCI_HTYPE_STMT, 0, nullptr);
          const bool done = OCIStmtPrepare(st, o.err, reinterpret_cast<const text*>(sql.c_str()),
                                           static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX,
                                           OCI_DEFAULT) == OCI_SUCCESS;
          // Freed within the timed step and also after a failed prepare.
          OCIHandleFree(st, OCI_HTYPE_STMT);
          return done;
        },
        [&] {
          const std::string sql = "SELECT id, name FROM vek.bench_t WHERE id = $1" + tail;
          // Each statement needs a name of its own, as the server refuses a second prepare under a
          // name in use; they all stay on the connection until PQfinish.
          const std::string name = "p" + std::to_string(n);
          PGresult* r = PQprepare(c, name.c_str(), sql.c_str(), 0, nullptr);
          bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
          PQclear(r);
          r = PQdescribePrepared(c, name.c_str());
          // Keeps an earlier failure of the prepare; the describe alone cannot turn done back to
          // true.
          done = done && PQresultStatus(r) == PGRES_COMMAND_OK;
          PQclear(r);
          return done;
        });
    if (!ok) {
      state.SkipWithError("prepare failed");
      break;
    }
  }
  // end_pair does not fit here: no transaction was opened and no statement outlives its step, so
  // only the report and the connection remain.
  pair.report(state);
  PQfinish(c);
}
BENCHMARK(BM_PairFirstPrepare);

}  // namespace

BENCHMARK_MAIN();

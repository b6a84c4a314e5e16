// The database stand-in against plain libpq: the same prepared single-row SELECT and INSERT,
// once through OCI (with and without the per-statement savepoint) and once straight on libpq.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "outside/oci8/oci.h"
#include "bench/bench_libpq.h"
#include "tests/support/test_support.h"

namespace {

// One OCI logon as the owner; savepoints chooses the statement-level atomicity mode.
struct Oci {
  explicit Oci(bool savepoints) {
    vek::test::ScopedEnv mode("VEKDB_OCI8_SAVEPOINTS", savepoints ? "1" : "0");
    const std::string pw = vek::test::Database::get().owner_password();
    OCIEnvInit(&env, OCI_DEFAULT, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&srv), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&svc), OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&ses), OCI_HTYPE_SESSION, 0, nullptr);
    OCIServerAttach(srv, err, reinterpret_cast<const text*>(""), 0, OCI_DEFAULT);
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>("VEK"), 3, OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>(pw.c_str()),
               static_cast<ub4>(pw.size()), OCI_ATTR_PASSWORD, err);
    if (OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) {
      throw std::runtime_error("OCISessionBegin failed");
    }
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
  }
  ~Oci() {
    OCISessionEnd(svc, err, ses, OCI_DEFAULT);
    OCIServerDetach(srv, err, OCI_DEFAULT);
    OCIHandleFree(ses, OCI_HTYPE_SESSION);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    OCIHandleFree(srv, OCI_HTYPE_SERVER);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
  }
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
  void run(const char* sql) {
    OCIStmt* st = prepare(sql);
    OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS);
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;
};


void setup_table() {
  static bool done = false;
  if (done) return;
  done = true;
  Oci o(true);
  o.run("CREATE TABLE bench_t (id NUMBER(10) PRIMARY KEY, name VARCHAR2(40))");
  o.run("INSERT INTO bench_t SELECT g, 'row ' || g FROM generate_series(1, 1000) g");
}

void BM_SelectOci(benchmark::State& state) {
  setup_table();
  Oci o(state.range(0) != 0);
  OCIStmt* st = o.prepare("SELECT name FROM bench_t WHERE id = :id");
  int id = 1;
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
BENCHMARK(BM_SelectOci)->Arg(1)->Arg(0)->ArgName("savepoint");

void BM_SelectLibpq(benchmark::State& state) {
  setup_table();
  PGconn* c = vek::bench::owner_libpq();
  PQclear(PQprepare(c, "s", "SELECT name FROM vek.bench_t WHERE id = $1", 0, nullptr));
  int id = 1;
  for (auto _ : state) {
    id = id % 1000 + 1;
    const std::string v = std::to_string(id);
    const char* values[] = {v.c_str()};
    PGresult* r = PQexecPrepared(c, "s", 1, values, nullptr, nullptr, 0);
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
  static int next_id = 1000000;
  int id = 0;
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
  OCITransRollback(o.svc, o.err, OCI_DEFAULT);
  OCIHandleFree(st, OCI_HTYPE_STMT);
}
BENCHMARK(BM_InsertOci)->Arg(1)->Arg(0)->ArgName("savepoint");

void BM_InsertLibpq(benchmark::State& state) {
  setup_table();
  PGconn* c = vek::bench::owner_libpq();
  PQclear(PQexec(c, "BEGIN"));
  PQclear(PQprepare(c, "i", "INSERT INTO vek.bench_t (id, name) VALUES ($1, $2)", 0, nullptr));
  static int next_id = 5000000;
  for (auto _ : state) {
    const std::string v = std::to_string(++next_id);
    const char* values[] = {v.c_str(), "inserted"};
    PGresult* r = PQexecPrepared(c, "i", 2, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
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

}  // namespace

BENCHMARK_MAIN();

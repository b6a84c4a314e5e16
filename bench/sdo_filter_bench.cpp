// The Oracle Spatial window filter of the database stand-in against PostGIS written directly:
// the same polygons (bench/polygon_gen.h) as an SDO_GEOMETRY column with a spatial index in
// the instance database, and as a PostGIS geometry column with a GiST index in the baseline
// database; each iteration runs one window through OCI ("mdsys.sdo_filter(...) = 'TRUE'",
// the window bound as the search binds it) and the same window as "geom && envelope" on
// libpq, fetching the ids, and reports both means and their ratio. Polygons:
// VEK_BENCH_POLYGONS (default 20000).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_libpq.h"
#include "bench/polygon_gen.h"
#include "outside/oci8/oci.h"
#include "tests/support/test_support.h"

namespace {

using vek::bench::Polygon;

// Loads one generated polygon set into two databases and runs the same queries on both, timing
// each side separately. setup_instance() fills the instance table and baseline() the PostGIS one,
// each once per process. Per iteration, Pair::step runs oci_rows and pq_rows one after the other
// and compares their row counts; a difference stops the benchmark. BM_WindowFilter does this for
// spatial windows and BM_IdRange for plain id ranges. Set-up and query failures that are checked
// end in an exception thrown here.
[[noreturn]] void die(const std::string& why) { throw std::runtime_error(why); }

// Runs a statement for its effect and accepts a result with or without rows. The status is saved
// before PQclear, while the error text comes from the connection and so is still there afterwards.
void pg(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) die(sql + ": " + PQerrorMessage(c));
}

// Sends all rows as one buffer. Its size is passed as an int, so data must stay below 2 GiB.
void copy_rows(PGconn* c, const std::string& sql, const std::string& data) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) die(sql + ": " + PQerrorMessage(c));
  PQclear(r);
  if (PQputCopyData(c, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(c, nullptr) != 1) {
    die(PQerrorMessage(c));
  }
  // The server reports bad rows only after the copy has ended, so success is known from this
  // result and not from the sends above.
  r = PQgetResult(c);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) die(sql + ": " + PQerrorMessage(c));
}

// Keeps ten significant digits, so 123456.78912 becomes 123456.7891. Both tables are loaded from
// this same text and therefore hold the same coordinates. The longest possible output is well
// below 32 characters.
std::string coord(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// One OCI logon as the instance owner.
struct Oci {
  Oci() {
    const std::string pw = vek::test::Database::get().owner_password();
    // Object mode has to be chosen before the environment is made; the named types and collections
    // used by the window query depend on it.
    OCIInitialize(OCI_OBJECT, nullptr, nullptr, nullptr, nullptr);
    OCIEnvInit(&env, OCI_DEFAULT, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&srv), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&svc), OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&ses), OCI_HTYPE_SESSION, 0, nullptr);
    // The order is fixed: the server is attached and set on the service context, the session gets
    // its user name and password, and only then can OCISessionBegin log on. The session is set on
    // the context last, for the calls that follow.
    OCIServerAttach(srv, err, reinterpret_cast<const text*>(""), 0, OCI_DEFAULT);
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>("VEK"), 3, OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>(pw.c_str()),
               static_cast<ub4>(pw.size()), OCI_ATTR_PASSWORD, err);
    if (OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) {
      die("OCISessionBegin failed");
    }
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
  }
  // Goes backwards: the logon ends while its server is still attached, and the environment is
  // freed last because the other handles were allocated from it.
  ~Oci() {
    OCISessionEnd(svc, err, ses, OCI_DEFAULT);
    OCIServerDetach(srv, err, OCI_DEFAULT);
    OCIHandleFree(ses, OCI_HTYPE_SESSION);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    OCIHandleFree(srv, OCI_HTYPE_SERVER);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
  }
  // Reads the first error record of the shared error handle, so call it before another OCI call
  // replaces the error. The buffer starts zeroed, which gives an empty string when there is no
  // record.
  std::string message() {
    text buf[512] = {};
    sb4 code = 0;
    OCIErrorGet(err, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR);
    return reinterpret_cast<const char*>(buf);
  }
  // The caller owns the returned handle and frees it with OCIHandleFree while this object is still
  // alive.
  OCIStmt* prepare(const std::string& sql) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    if (OCIStmtPrepare(st, err, reinterpret_cast<const text*>(sql.c_str()),
                       static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS) {
      die("prepare failed: " + sql + ": " + message());
    }
    return st;
  }
  // Each successful statement commits itself, which lets a separate libpq connection see the new
  // table. The statement handle can be freed before message() is called, because the error is held
  // in err.
  void run(const std::string& sql, bool may_fail = false) {
    OCIStmt* st = prepare(sql);
    const sword rc = OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    if (rc != OCI_SUCCESS && !may_fail) die(sql + ": " + message());
  }
  // The type descriptor lasts as long as the session, so it must not be used after this object is
  // destroyed.
  OCIType* type(const char* name) {
    OCIType* t = nullptr;
    if (OCITypeByName(env, err, svc, nullptr, 0, reinterpret_cast<const text*>(name),
                      static_cast<ub4>(std::strlen(name)), nullptr, 0, OCI_DURATION_SESSION,
                      OCI_TYPEGET_HEADER, &t) != OCI_SUCCESS) {
      die(std::string("type ") + name);
    }
    return t;
  }
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;
};

// Values below 100, including text that atoi reads as 0, become 100. BM_IdRange relies on this
// minimum: its range of 50 ids has to fit below the polygon count.
int polygon_count() {
  const char* v = std::getenv("VEK_BENCH_POLYGONS");
  return v != nullptr ? std::max(100, std::atoi(v)) : 20000;
}

// Generated on first use and shared afterwards, so both databases are loaded from the same vector.
const std::vector<Polygon>& polygons() {
  static const std::vector<Polygon> p = vek::bench::make_polygons(polygon_count());
  return p;
}

// The SDO_GEOMETRY table with its metadata and spatial index, made once per process: the
// table, metadata and index through the call interface, the rows copied in bulk.
void setup_instance() {
  static bool done = false;
  if (done) return;
  done = true;
  Oci o;
  // Allowed to fail, since on a fresh database there is no table to drop.
  o.run("DROP TABLE bench_sdo", true);
  o.run("DELETE FROM USER_SDO_GEOM_METADATA WHERE table_name = 'BENCH_SDO'");
  o.run("CREATE TABLE bench_sdo (id INTEGER, shape MDSYS.SDO_GEOMETRY)");
  std::string data;
  for (const Polygon& p : polygons()) {
    // Builds one COPY line: the id, a tab and the object as a composite value, whose two empty
    // fields are NULL for the SRID and the point. 2003 is a two-dimensional polygon, and 1,1003,1
    // an outer ring of straight edges starting at ordinate 1. The arrays are quoted because they
    // contain commas.
    data += std::to_string(p.id) + "\t(2003,,,\"{1,1003,1}\",\"{";
    // 17 points give 34 numbers, written x0,y0,x1,y1 and so on.
    for (int k = 0; k < 17; ++k) data += (k ? "," : "") + coord(p.x[k]) + "," + coord(p.y[k]);
    data += "}\")\n";
  }
  PGconn* c = vek::bench::owner_libpq();
  copy_rows(c, "COPY vek.bench_sdo (id, shape) FROM STDIN", data);
  PQfinish(c);
  // The spatial index needs the column's dimensions, so this row must exist before the CREATE
  // INDEX below. Building the indexes after the copy also avoids maintaining them row by row.
  o.run("INSERT INTO USER_SDO_GEOM_METADATA (table_name,column_name,diminfo) VALUES "
        "('BENCH_SDO','SHAPE',MDSYS.SDO_DIM_ARRAY(MDSYS.SDO_DIM_ELEMENT('X',0,1000000,0.0005),"
        "MDSYS.SDO_DIM_ELEMENT('Y',0,1000000,0.0005)))");
  o.run("CREATE INDEX VEK.A990_IX1 ON VEK.BENCH_SDO(SHAPE) INDEXTYPE IS MDSYS.SPATIAL_INDEX "
        "PARAMETERS('SDO_LEVEL = 6,SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100')");
  o.run("CREATE INDEX bench_sdo_id ON bench_sdo (id)");
  o.run("ANALYZE TABLE bench_sdo COMPUTE STATISTICS");
}

// The same polygons in the baseline database, with a GiST index.
PGconn* baseline() {
  // Opens a new connection on each call, which the caller closes with PQfinish, but loads the
  // table only on the first.
  vek::test::Database& db = vek::test::Database::get();
  const char* name = std::getenv("VEKDB_BASELINE_DATABASE");
  const std::string pw = db.owner_password();
  // Keys and values are matched by position and the null key ends the list. A null value, from an
  // unset environment variable, makes libpq fall back to its default for that key.
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {std::getenv("VEKDB_SOCKET_DIR"), std::getenv("VEKDB_PORT"),
                          name != nullptr ? name : "vek_postgis", "vek", pw.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) die(PQerrorMessage(c));
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    pg(c, "SET client_min_messages = warning");
    pg(c, "DROP TABLE IF EXISTS bench_sdo_baseline");
    pg(c, "CREATE TABLE bench_sdo_baseline (id integer, geom geometry(Polygon))");
    std::string data;
    for (const Polygon& p : polygons()) {
      data += std::to_string(p.id) + "\tPOLYGON((";
      // The same 17 points in WKT form, with a space inside each pair and a comma between pairs.
      // PostGIS rejects an open ring, so the last point has to repeat the first.
      for (int k = 0; k < 17; ++k) data += (k ? "," : "") + coord(p.x[k]) + " " + coord(p.y[k]);
      data += "))\n";
    }
    copy_rows(c, "COPY bench_sdo_baseline FROM STDIN", data);
    pg(c, "CREATE INDEX bench_sdo_baseline_gix ON bench_sdo_baseline USING gist (geom)");
    pg(c, "CREATE INDEX bench_sdo_baseline_id ON bench_sdo_baseline (id)");
    pg(c, "ANALYZE bench_sdo_baseline");
  }
  // Prepared statements belong to their connection, so these two are made on every call, outside
  // the load-once block.
  PQclear(PQprepare(c, "win",
                    "SELECT id FROM bench_sdo_baseline WHERE geom && "
                    "ST_MakeEnvelope($1::float8, $2::float8, $3::float8, $4::float8)",
                    0, nullptr));
  PQclear(PQprepare(c, "ids",
                    "SELECT id FROM bench_sdo_baseline WHERE id BETWEEN $1::int AND $2::int", 0,
                    nullptr));
  return c;
}

// Executes a prepared query through OCI and fetches every row in batches; the row count.
long oci_rows(Oci& o, OCIStmt* st, ub4 batch) {
  // Passing batch as the iteration count makes the execute fetch the first rows as well. The array
  // defined on the statement must hold at least batch elements, and each fetch overwrites it.
  sword rc = OCIStmtExecute(o.svc, st, o.err, batch, 0, nullptr, nullptr, OCI_DEFAULT);
  for (;;) {
    if (rc != OCI_SUCCESS && rc != OCI_NO_DATA) die("execute: " + o.message());
    // OCI_NO_DATA means fewer than batch rows came back, though there may have been some. For 1200
    // rows and batches of 500 the execute brings 500, the first fetch 500, and the second 200 with
    // this code.
    if (rc == OCI_NO_DATA) break;
    rc = OCIStmtFetch(st, o.err, batch, OCI_FETCH_NEXT, OCI_DEFAULT);
  }
  ub4 count = 0;
  // The attribute counts all rows fetched since the execute, so the short last batch is included.
  OCIAttrGet(st, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, o.err);
  return count;
}

// Runs a prepared libpq query; the row count.
long pq_rows(PGconn* c, const char* name, const std::vector<std::string>& v) {
  // The pointers refer to the strings in v, which stays alive through the call.
  std::vector<const char*> params;
  for (const std::string& p : v) params.push_back(p.c_str());
  PGresult* r = PQexecPrepared(c, name, static_cast<int>(params.size()), params.data(), nullptr,
                               nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) die(PQerrorMessage(c));
  const long n = PQntuples(r);
  // Converts each id to an integer, as OCI does for its SQLT_INT define, so both sides pay for
  // that step. DoNotOptimize keeps the compiler from dropping it.
  for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(std::atoi(PQgetvalue(r, i, 0)));
  PQclear(r);
  return n;
}

// Times the two sides of each iteration and reports both means and their ratio.
struct Pair {
  using Clock = std::chrono::steady_clock;
  // Runs the first callable and then the second, with the middle clock reading ending one and
  // starting the other. Returns whether both gave the same row count; the ids themselves are not
  // compared.
  template <typename A, typename B>
  bool step(A&& ours_step, B&& theirs_step) {
    const auto t0 = Clock::now();
    const long a = ours_step();
    const auto t1 = Clock::now();
    const long b = theirs_step();
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double, std::micro>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::micro>(t2 - t1).count();
    ++n;
    rows += a;
    return a == b;
  }
  void report(benchmark::State& state, const char* ours_name, const char* theirs_name) const {
    // Without a completed step the means would divide by zero, so no counters are set.
    if (n == 0) return;
    state.counters[ours_name] = ours / static_cast<double>(n);
    state.counters[theirs_name] = theirs / static_cast<double>(n);
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(n);
    // Both sums cover the same n, so their quotient equals the ratio of the means. 300 us against
    // 200 us gives 1.5: above 1 the OCI side is slower.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  }
  // Running totals in microseconds.
  double ours = 0, theirs = 0;
  long n = 0, rows = 0;
};

void BM_WindowFilter(benchmark::State& state) {
  setup_instance();
  PGconn* c = baseline();
  Oci o;
  OCIType* elem_info = o.type("MDSYS.SDO_ELEM_INFO_ARRAY");
  OCIType* ordinates = o.type("MDSYS.SDO_ORDINATE_ARRAY");
  OCIColl* info = nullptr;
  OCIColl* ords = nullptr;
  // Both arrays are created once with session duration and reused by each iteration; only the
  // contents of ords change.
  OCIObjectNew(o.env, o.err, o.svc, OCI_TYPECODE_VARRAY, elem_info, nullptr, OCI_DURATION_SESSION,
               0, reinterpret_cast<dvoid**>(&info));
  OCIObjectNew(o.env, o.err, o.svc, OCI_TYPECODE_VARRAY, ordinates, nullptr, OCI_DURATION_SESSION,
               0, reinterpret_cast<dvoid**>(&ords));
  // The elements of both array types are NUMBERs, so each double is converted before it is
  // appended.
  auto append = [&](OCIColl* coll, double v) {
    OCINumber n{};
    OCINumberFromReal(o.err, &v, sizeof v, &n);
    OCICollAppend(o.env, o.err, &n, nullptr, coll);
  };
  // 1,1003,3 describes a rectangle given by two opposite corners, which is why four ordinates are
  // enough for the window.
  for (double v : {1.0, 1003.0, 3.0}) append(info, v);
  OCIStmt* st = o.prepare(
      "SELECT id FROM bench_sdo WHERE mdsys.sdo_filter(shape, "
      "MDSYS.SDO_GEOMETRY(:gtype1,:srid1,NULL,:elem_info1,:ordinates1),'querytype=window') = "
      "'TRUE'");
  int gtype = 2003, srid = 0;
  // An indicator of -1 binds the SRID as NULL, whatever srid holds, matching the stored shapes.
  sb2 srid_ind = -1;
  sb4 info_ind = 0, ords_ind = 0;
  // Returns the bind handle because the two collection binds need it for OCIBindObject. The bound
  // variables are read at execute time, so they must outlive the loop.
  auto bind = [&](const char* name, void* v, sb4 size, ub2 type, sb2* ind) {
    OCIBind* h = nullptr;
    OCIBindByName(st, &h, o.err, reinterpret_cast<const text*>(name),
                  static_cast<sb4>(std::strlen(name)), v, size, type, ind, nullptr, nullptr, 0,
                  nullptr, OCI_DEFAULT);
    return h;
  };
  bind(":gtype1", &gtype, sizeof gtype, SQLT_INT, nullptr);
  bind(":srid1", &srid, sizeof srid, SQLT_INT, &srid_ind);
  // OCIBindObject takes the address of an object pointer, so these four pointers have to remain in
  // scope for as long as the statement is executed.
  dvoid* ip = info;
  dvoid* op = ords;
  dvoid* iip = &info_ind;
  dvoid* oip = &ords_ind;
  OCIBindObject(bind(":elem_info1", nullptr, 0, SQLT_NTY, nullptr), o.err, elem_info, &ip, nullptr,
                &iip, nullptr);
  OCIBindObject(bind(":ordinates1", nullptr, 0, SQLT_NTY, nullptr), o.err, ordinates, &op,
                nullptr, &oip, nullptr);
  // The define array and the batch size passed to oci_rows share this constant, so a fetch cannot
  // write past the vector.
  constexpr ub4 kBatch = 500;
  std::vector<int32_t> ids(kBatch);
  OCIDefine* d = nullptr;
  OCIDefineByPos(st, &d, o.err, 1, ids.data(), sizeof(int32_t), SQLT_INT, nullptr, nullptr,
                 nullptr, OCI_DEFAULT);

  // A fixed seed repeats the same sequence of windows each time the function is entered.
  std::mt19937_64 random(17);
  const double side = static_cast<double>(state.range(0));
  // Subtracting the side keeps the whole window inside the domain, since place gives its lower
  // left corner.
  std::uniform_real_distribution<double> place(0, vek::bench::kDomain - side);
  Pair pair;
  for (auto _ : state) {
    const double x = place(random), y = place(random);
    const double w[4] = {x, y, x + side, y + side};
    sb4 size = 0;
    OCICollSize(o.env, o.err, ords, &size);
    // Empties the bound array before refilling it; otherwise the second window would leave eight
    // ordinates. The object stays the same, so no new bind is needed. For x = 100, y = 200 and
    // side 5000 it then holds 100, 200, 5100, 5200.
    if (size > 0) OCICollTrim(o.env, o.err, size, ords);
    for (double v : w) append(ords, v);
    if (!pair.step([&] { return oci_rows(o, st, kBatch); },
                   [&] { return pq_rows(c, "win", {coord(w[0]), coord(w[1]), coord(w[2]), coord(w[3])}); })) {
      state.SkipWithError("the two sides found different rows");
      // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
      break;
    }
  }
  pair.report(state, "sdo_us", "postgis_us");
  // Must come before the end of the function, where the destructor of o frees the environment.
  OCIHandleFree(st, OCI_HTYPE_STMT);
  PQfinish(c);
}
BENCHMARK(BM_WindowFilter)->Arg(5000)->Arg(50000)->ArgName("side")->Unit(benchmark::kMicrosecond);

// The same row counts by an id range on both sides: what the call interface itself costs per
// execution and row, beside which the window filter's ratio is read.
void BM_IdRange(benchmark::State& state) {
  setup_instance();
  PGconn* c = baseline();
  Oci o;
  OCIStmt* st = o.prepare("SELECT id FROM bench_sdo WHERE id BETWEEN :lo AND :hi");
  // Bound by address, so assigning new values in the loop is enough to change the range of the
  // next execution.
  int lo = 0, hi = 0;
  OCIBind* b = nullptr;
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":lo"), 3, &lo, sizeof lo, SQLT_INT,
                nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIBindByName(st, &b, o.err, reinterpret_cast<const text*>(":hi"), 3, &hi, sizeof hi, SQLT_INT,
                nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  constexpr ub4 kBatch = 500;
  std::vector<int32_t> ids(kBatch);
  OCIDefine* d = nullptr;
  OCIDefineByPos(st, &d, o.err, 1, ids.data(), sizeof(int32_t), SQLT_INT, nullptr, nullptr,
                 nullptr, OCI_DEFAULT);
  std::mt19937_64 random(17);
  const int count = static_cast<int>(state.range(0));
  // Leaves room for the whole range. With 20000 polygons and count 50, lo is at most 19950 and hi
  // 19999; with the minimum of 100 polygons lo still has 1 to 50.
  std::uniform_int_distribution<int> place(1, polygon_count() - count);
  Pair pair;
  for (auto _ : state) {
    lo = place(random);
    // BETWEEN includes both ends, hence the minus one: count 1 gives hi equal to lo.
    hi = lo + count - 1;
    if (!pair.step([&] { return oci_rows(o, st, kBatch); },
                   [&] { return pq_rows(c, "ids", {std::to_string(lo), std::to_string(hi)}); })) {
      state.SkipWithError("the two sides found different rows");
      break;
    }
  }
  pair.report(state, "oci_us", "libpq_us");
  OCIHandleFree(st, OCI_HTYPE_STMT);
  PQfinish(c);
}
BENCHMARK(BM_IdRange)->Arg(1)->Arg(50)->ArgName("rows")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

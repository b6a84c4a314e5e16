// A layer switched to load-only I/O mode and back (keys checked, the grid index rebuilt from
// F<n>, every index re-created) against PostGIS building a GiST index over the same polygons
// in the baseline database.
//
// N polygons (fixed seed; buffers of uniform points, radius 5-100, 17 vertices, in a
// 1e6 x 1e6 domain) go into a VEKBINARY layer (business rows and F<n> envelopes by COPY, grid
// size 1000) and into a PostGIS table. Each round times the two switches on our side, and
// DROP INDEX + CREATE INDEX ... USING gist (geom) on the baseline; the grid rebuild alone is
// timed as well, to show where the switch spends its time.
//
//   io_mode_bench            smoke: 2e4 polygons, one round (what ctest runs)
//   io_mode_bench --full     2e5 polygons, three rounds
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_libpq.h"
#include "bench/polygon_gen.h"
#include "outside/vekgeom/vekgeom.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_layer_verify.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the process with status 1. std::exit runs no destructors of locals, so the tables of a
// failed run stay behind; the Layer constructor and baseline() drop such leftovers before they
// create their own.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "io_mode_bench: %s\n", what.c_str());
  std::exit(1);
}

using vek::bench::pg_copy_in;
using vek::bench::exec_libpq;

// Milliseconds since t with their fraction. steady_clock does not step back when the system time
// is set, so a round cannot come out negative.
double since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Envelope {
  int64_t minx, miny, maxx, maxy;
};

// The box is taken over vertices rounded to integers, the same rounding that baseline() applies to
// its text, so both databases index the same coordinates. A vertex at 10.4 counts as 10, one at
// 10.5 as 11.
Envelope envelope_of(const vek::bench::Polygon& p) {
  // Starts inverted, with the largest value as minimum and the smallest as maximum, so the first
  // vertex replaces all four bounds.
  Envelope e{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (int v = 0; v < 17; ++v) {
    const auto x = static_cast<int64_t>(std::round(p.x[v]));
    const auto y = static_cast<int64_t>(std::round(p.y[v]));
    e.minx = std::min(e.minx, x);
    e.miny = std::min(e.miny, y);
    e.maxx = std::max(e.maxx, x);
    e.maxy = std::max(e.maxy, y);
  }
  return e;
}

// The layer: its LAYERS row, F<n> and S<n>, the business table spatially enabled, and the
// polygons' business rows and feature envelopes.
struct Layer {
  TQ_LAYERINFO info{};
  TQ_REGINFO reg{};
  // Storage for the text that info.coordref->srtext points into. A Layer is not to be copied: the
  // copy would share the coordref pointer, and both destructors would free it.
  std::string srtext = std::string(SG_COORDREF_TEXT_SIZE, '\0');
  Layer(DB_SESSION* session, int32_t id, const std::vector<vek::bench::Polygon>& polygons) {
    SgCoordRefCreate(&info.coordref);
    info.coordref->srtext = srtext.data();
    // Origin 0, 0 and scale 1 match the row for srid 1 that main inserts (falsex 0, falsey 0,
    // xyunits 1), so the integer envelopes need no conversion.
    SgCoordRefSetXY(info.coordref, 0.0, 0.0, 1.0);
    info.layer_id = id;
    // 0x1000000 is the 16777216 written to eflags below; this structure and the LAYERS row
    // describe the same layer and have to change together.
    info.layer_flags = 0x1000000;
    std::strcpy(info.owner, "VEK");
    std::strcpy(info.table_name, "BENCH_LOAD");
    std::strcpy(info.spatial_column, "SHAPE");
    // The same size as gsize1 in the LAYERS row. A polygon of radius 100 spans at most 200 units,
    // so with cells of 1000 it touches at most four of them.
    info.grid_sizes[0] = 1000.0;
    info.minimum_id = 1;
    reg.registration_id = 1;
    std::strcpy(reg.owner, "VEK");
    std::strcpy(reg.table_name, "BENCH_LOAD");
    reg.object_flags = 4;
    vek::test::Database& db = vek::test::Database::get();
    const std::string pw = db.owner_password();
    // The old row goes first, so that a run after an aborted one does not meet its own layer id.
    for (const std::string& sql :
         {"DELETE FROM vek.layers WHERE layer_id = " + std::to_string(id),
          "INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
          "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
          "base_layer_id) VALUES (" + std::to_string(id) + ", 'VEK', 'BENCH_LOAD', 'SHAPE', "
          "16777216, 0, 1000, 0, 0, 0, 0, 1000000, 1000000, 0, 1, 0)"}) {
      if (!db.super(sql).ok) die(sql);
    }
    for (const std::string& sql : {std::string("DROP TABLE IF EXISTS vek.bench_load"),
                                   std::string("CREATE TABLE vek.bench_load (id integer, "
                                               "label varchar(40))")}) {
      if (!db.as("vek", pw, sql).ok) die(sql);
    }
    // On a first run there is nothing to drop, and the result is not looked at.
    DB_layer_drop_tables(session, id);
    if (DB_layer_create_tables(session, id, "BENCH_LOAD", 0, 0, 0, "") != 0)
      die(std::string("create tables: ") + DB_instance_get_xerr(session).message);
    // Has to come before the COPY of the business rows: the table was created with id and label
    // only, and that COPY also fills shape.
    if (DB_layer_alter_user_table(session, &info, nullptr) != 0)
      die(std::string("alter user table: ") + DB_instance_get_xerr(session).message);
    std::string business, features;
    for (const vek::bench::Polygon& p : polygons) {
      const std::string fid = std::to_string(p.id);
      const Envelope e = envelope_of(p);
      // COPY text format, a tab between fields and a newline after each row. The shape column
      // holds the feature id, which here equals the polygon's id: polygon 7 gives 7, its name, 7.
      business += fid + "\t" + p.name + "\t" + fid + "\n";
      // The nine fields follow the column list of the COPY below: fid, 17 points, entity 8, the
      // four bounds, then 0 for both area and len.
      features += fid + "\t17\t8\t" + std::to_string(e.minx) + "\t" + std::to_string(e.miny) +
                  "\t" + std::to_string(e.maxx) + "\t" + std::to_string(e.maxy) + "\t0\t0\n";
    }
    PGconn* c = vek::bench::owner_libpq();
    // Features first: the cascade trigger refuses a business row without its feature.
    pg_copy_in(c, "COPY vek.f" + std::to_string(id) +
                   " (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len) FROM STDIN",
            features);
    pg_copy_in(c, "COPY vek.bench_load (id, label, shape) FROM STDIN", business);
    // Fresh planner statistics before the timing starts, as baseline() gathers them for its own
    // table.
    exec_libpq(c, "ANALYZE vek.f" + std::to_string(id));
    PQfinish(c);
  }
  ~Layer() {
    // The text belongs to the std::string member, so the pointer is taken out first; the free must
    // not reach memory that the string releases itself.
    info.coordref->srtext = nullptr;
    SgCoordRefFree(info.coordref);
  }
};

// Loads the same polygons into the PostGIS database and returns the open connection, which the
// caller has to finish. The table gets no index here; each round in main builds it.
PGconn* baseline(const std::vector<vek::bench::Polygon>& polygons) {
  vek::test::Database& db = vek::test::Database::get();
  const char* name = std::getenv("VEKDB_BASELINE_DATABASE");
  const std::string pw = db.owner_password();
  // libpq reads the two arrays in step up to the first null key. A null value, as from an unset
  // environment variable, makes it fall back to its default for that key.
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {std::getenv("VEKDB_SOCKET_DIR"), std::getenv("VEKDB_PORT"),
                          name != nullptr ? name : "vek_postgis", "vek", pw.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) die(PQerrorMessage(c));
  // Keeps the server from sending a notice when DROP ... IF EXISTS finds nothing.
  exec_libpq(c, "SET client_min_messages = warning");
  exec_libpq(c, "DROP TABLE IF EXISTS io_mode_bench");
  exec_libpq(c, "CREATE TABLE io_mode_bench (id integer, label text, geom geometry(Polygon))");
  std::string data;
  for (const vek::bench::Polygon& p : polygons) {
    data += std::to_string(p.id) + "\t" + p.name + "\tPOLYGON((";
    // PostGIS accepts only closed rings, and no point is added after the loop, so the last of the
    // 17 vertices has to repeat the first.
    for (int v = 0; v < 17; ++v) {
      if (v != 0) data += ",";
      data += std::to_string(static_cast<int64_t>(std::round(p.x[v]))) + " " +
              std::to_string(static_cast<int64_t>(std::round(p.y[v])));
    }
    data += "))\n";
  }
  pg_copy_in(c, "COPY io_mode_bench FROM STDIN", data);
  exec_libpq(c, "ANALYZE io_mode_bench");
  return c;
}

}  // namespace

// The function-try block turns an exception from the body into die's message and status 1; main's
// locals are already destroyed when the handler runs.
int main(int argc, char** argv) try {
  bool full = false;
  for (int i = 1; i < argc; ++i) full = full || std::strcmp(argv[i], "--full") == 0;
  const int32_t n = full ? 200'000 : 20'000;
  const int rounds = full ? 3 : 1;
  // Declared before the session and therefore destroyed after it.
  vek::test::TempHome home;
  vek::test::SessionPtr session = vek::test::open_owner_session(vek::test::host_config(0, 5));
  if (!session) die("no session");
  DB_SESSION* s = session.get();
  if (DB_instance_stored_procedures_exists(s) != 0 && DB_instance_stored_procedures_create(s) != 0)
    die("stored procedures");
  DBTUNE_SYSTAB_CONFIG storage{};
  DB_instance_system_tables_create(s, &storage);
  // The LAYERS row written by Layer names srid 1, so this row has to be there first; one that
  // exists already is kept.
  vek::test::Database::get().super(
      "INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, falsem, "
      "munits, srtext) VALUES (1, 0, 0, 1, 0, 1, 0, 1, 'UNKNOWN') ON CONFLICT DO NOTHING");
  const std::vector<vek::bench::Polygon> polygons = vek::bench::make_polygons(n);
  Layer layer(s, 961, polygons);
  PGconn* c = baseline(polygons);
  double ours = 0, rebuild = 0, theirs = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    if (DB_layer_set_load_only_mode(s, &layer.info, &layer.reg) != 0) die("load-only mode");
    if (int rc = DB_layer_set_normal_io_mode(s, &layer.info, &layer.reg); rc != 0)
      die("normal mode " + std::to_string(rc) + " " + DB_instance_get_xerr(s).message);
    ours += since(t);
    // The layer is back in normal mode by now, so this repeats work the switch has already done.
    // Its time is shown beside ours and not added to it.
    t = Clock::now();
    if (DB_layer_generate_spix(s, &layer.info, 1) != 0) die("grid rebuild");
    rebuild += since(t);
    // Runs before the clock is restarted, so only CREATE INDEX counts for the baseline. IF EXISTS
    // covers the first round, where no index exists yet.
    exec_libpq(c, "DROP INDEX IF EXISTS io_mode_bench_gix");
    t = Clock::now();
    exec_libpq(c, "CREATE INDEX io_mode_bench_gix ON io_mode_bench USING gist (geom)");
    theirs += since(t);
  }
  PQfinish(c);
  // The sums become means per round: 900 ms over three rounds prints as 300.0.
  ours /= rounds;
  rebuild /= rounds;
  theirs /= rounds;
  std::printf("io_mode_bench: %d polygons, %d round(s)\n", n, rounds);
  std::printf("  load-only and back (keys, grid rebuild, indexes)  %10.1f ms\n", ours);
  std::printf("    of which the grid rebuild alone                 %10.1f ms\n", rebuild);
  std::printf("  PostGIS CREATE INDEX USING gist                    %10.1f ms\n", theirs);
  // Above 1 the mode switch takes longer than the PostGIS build; 0 stands for a baseline time of
  // zero.
  std::printf("  ratio (ours / PostGIS)                             %10.2f\n",
              theirs > 0 ? ours / theirs : 0.0);
  DB_layer_drop_tables(s, 961);
  return 0;
} catch (const std::exception& e) {
  die(e.what());
}

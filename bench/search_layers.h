// What the window-search benchmarks share: the random polygons, a grid layer loaded from them
// by plain SQL, the PostGIS table of the same polygons, timings, and one window searched
// through the stream calls as a client does (query set-up, spatial filter, describe, execute,
// row fetch) or through libpq against the baseline.
#pragma once

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_libpq.h"
#include "bench/polygon_gen.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/search/search_batch.h"
#include "dblayer/oci8/search/search_grid.h"
#include "dblayer/oci8/search/search_stream.h"
#include "outside/vekgeom/vekgeom.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_layer_tables.h"
#include "vek/db_stream.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_shape.h"

namespace vek::bench::search {

using Clock = std::chrono::steady_clock;
using vek::bench::kDomain;
// Each generated polygon is read as exactly this many corners, g.x[0] to g.x[16]. Layer writes the
// same number as a literal 17 into numofpts, so the two have to change together.
inline constexpr int kVertices = 17;
// One part per polygon, starting at point 0: there are no holes or second parts.
inline constexpr int32_t kFirstPart[1] = {0};

// Both loaders read the same Polygon values, so the layer and the PostGIS table hold identical
// coordinates and their id sets can be compared.
struct Polygon {
  int32_t id;
  std::vector<SG_POINT> points;
  ENVELOPE envelope;
};

// The benchmarks' polygons with their corners rounded to whole system units, and their envelopes.
inline std::vector<Polygon> make_polygons(int32_t n, double aspect, uint64_t seed) {
  std::vector<Polygon> out;
  out.reserve(static_cast<std::size_t>(n));
  for (const vek::bench::Polygon& g : vek::bench::make_polygons(n, seed, aspect)) {
    Polygon& p = out.emplace_back();
    p.id = g.id;
    // An inverted envelope lets the first corner set all four sides: for (10, 20), min(INT32_MAX,
    // 10) and max(INT32_MIN, 10) both give 10.
    p.envelope = ENVELOPE{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int v = 0; v < kVertices; ++v) {
      // Rounding happens once, here, before either database sees the corner. The envelope is taken
      // from the rounded values, so its int32 casts lose nothing and it encloses the stored
      // corners exactly.
      const double x = std::round(g.x[v]), y = std::round(g.y[v]);
      p.points.push_back(SG_POINT{x, y});
      p.envelope.minx = std::min(p.envelope.minx, static_cast<int32_t>(x));
      p.envelope.miny = std::min(p.envelope.miny, static_cast<int32_t>(y));
      p.envelope.maxx = std::max(p.envelope.maxx, static_cast<int32_t>(x));
      p.envelope.maxy = std::max(p.envelope.maxy, static_cast<int32_t>(y));
    }
  }
  return out;
}

// std::exit does not unwind the stack, so no local destructor runs and tables made so far stay
// behind. The loaders drop leftovers before they create.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

inline void check(const vek::test::SqlResult& r, const std::string& sql) {
  if (!r.ok) die(sql + ": " + r.message);
}

// For statements whose rows don't matter: a row-returning result counts as success too, and is
// thrown away.
inline void pg(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) die(sql + ": " + PQerrorMessage(c));
  PQclear(r);
}

// Sends the whole table as one buffer in COPY text format: tabs between columns, a newline after
// each row. libpq takes the length as an int, so data must stay below 2 GiB.
inline void copy_rows(PGconn* c, const std::string& copy, const std::string& data) {
  PGresult* r = PQexec(c, copy.c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) die(copy + ": " + PQerrorMessage(c));
  PQclear(r);
  if (PQputCopyData(c, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(c, nullptr) != 1)
    die("COPY data: " + std::string(PQerrorMessage(c)));
  // The server's verdict on the rows arrives only after the end of the data, so a malformed row or
  // a constraint failure shows up here and not at PQputCopyData.
  r = PQgetResult(c);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) die(copy + ": " + PQerrorMessage(c));
  PQclear(r);
}

// Writes bytes as a bytea value for COPY text. COPY treats a backslash as an escape, so two are
// sent and one is left for the hex prefix; the bytes 10 and 255 then follow as 0aff.
inline std::string hex(const unsigned char* p, int32_t n) {
  static const char* d = "0123456789abcdef";
  std::string s = "\\\\x";
  for (int32_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The layer: its record, F<n> and S<n> filled, indexes made and analyzed.
struct Layer {
  TQ_LAYERINFO info{};
  // Backing store for coordref->srtext, which only borrows the pointer; it must live as long as
  // info.coordref uses it.
  std::string srtext = std::string(SG_COORDREF_TEXT_SIZE, '\0');
  // Builds the layer from scratch, so a rerun with the same id works: layer record, business
  // table, layer tables, rows, indexes, then statistics. The session makes the layer tables while
  // a separate libpq connection loads them.
  Layer(DB_SESSION* session, int32_t id, const char* table, int32_t grid,
        const std::vector<Polygon>& polygons) {
    SgCoordRefCreate(&info.coordref);
    info.coordref->srtext = srtext.data();
    // Origin 0 and scale 1 make system units equal to the coordinates, which is why the rounded
    // corners and integer envelopes can be stored without conversion. It matches spatial reference
    // 1 from open_bench_session.
    SgCoordRefSetXY(info.coordref, 0.0, 0.0, 1.0);
    info.layer_id = id;
    info.layer_flags = 0x1000010;  // areas in LONG RAW points
    std::strcpy(info.owner, "VEK");
    std::strcpy(info.table_name, table);
    std::strcpy(info.spatial_column, "SHAPE");
    info.grid_sizes[0] = grid;
    info.minimum_id = 1;
    vek::test::Database& db = vek::test::Database::get();
    const std::string t = table;
    std::string lower = t;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Clears the record of an earlier run, so the insert below can't leave two rows for one layer
    // id.
    check(db.super("DELETE FROM vek.layers WHERE layer_id = " + std::to_string(id)), "layers");
    check(db.super("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
                   "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
                   "base_layer_id) VALUES (" + std::to_string(id) + ", 'VEK', '" + t +
                   "', 'SHAPE', " + std::to_string(info.layer_flags) + ", 0, " + std::to_string(grid) +
                   ", 0, 0, 0, 0, 1000000, 1000000, 0, 1, 0)"),
          "layer row");
    const std::string pw = db.owner_password();
    check(db.as("vek", pw, "DROP TABLE IF EXISTS vek." + lower), "drop");
    check(db.as("vek", pw, "CREATE TABLE vek." + lower +
                               " (id numeric(38), shape numeric(38), ival numeric(38), label varchar(40))"),
          "business table");
    // Removes the layer tables of a run that ended early. The result is not examined, since on a
    // first run there is nothing to drop.
    DB_layer_drop_tables(session, id);
    if (int rc = DB_layer_create_tables(session, id, table, 0, 0, 0, ""); rc != 0)
      die("DB_layer_create_tables " + std::to_string(rc) + " " +
          DB_instance_get_xerr(session).message);
    PGconn* c = vek::bench::owner_libpq();
    std::string business, features, rows;
    // Must equal gsize1 to gsize3 in the layer record: the index rows are placed by these sizes,
    // and a search going by other sizes would look in the wrong cells.
    const int32_t grids[3] = {grid, 0, 0};
    // One value is reused for all polygons and freed after the loop; its compressed buffer is
    // turned into text before the next polygon overwrites it.
    TQS_COMP_FEATURE value{};
    for (const Polygon& p : polygons) {
      FEATURE_STRUCT* shape = nullptr;
      SgShapeCreate(nullptr, &shape);
      SgShapeGeneratePolygon(kVertices, 1, kFirstPart, p.points.data(), nullptr, nullptr, shape);
      ZirShapeMemcpy(&value.shape, shape);
      SgShapeFree(shape);
      if (TQS_feature_compress(&value, 0) != 0) die("compress");
      // The polygon id serves as row id, shape column and fid alike. That makes a fid returned by
      // ours() directly comparable with the id returned by theirs().
      const std::string id_text = std::to_string(p.id);
      business += id_text + "\t" + id_text + "\t" + std::to_string(p.id % 1000) + "\tpolygon " +
                  id_text + "\n";
      const ENVELOPE& e = p.envelope;
      // The order follows the column list of the COPY into F below. Area and length go in as 0,
      // not computed from the polygon.
      features += id_text + "\t17\t8\t" + std::to_string(e.minx) + "\t" + std::to_string(e.miny) +
                  "\t" + std::to_string(e.maxx) + "\t" + std::to_string(e.maxy) + "\t0\t0\t" +
                  hex(value.buffer, TQS_get_compressed_buffer_size(&value)) + "\n";
      DB_SPIX_CELLS cells{};
      if (db_spix_feature_cells(grids, e, &cells) != 0) die("cells");
      // Both bounds are inclusive, and each covered cell gets a row with the full envelope. A
      // polygon over cells 3 to 4 by 7 to 8 yields four rows with the same fid.
      for (int32_t x = cells.min_x; x <= cells.max_x; ++x)
        for (int32_t y = cells.min_y; y <= cells.max_y; ++y)
          rows += id_text + "\t" + std::to_string(x) + "\t" + std::to_string(y) + "\t" +
                  std::to_string(e.minx) + "\t" + std::to_string(e.miny) + "\t" +
                  std::to_string(e.maxx) + "\t" + std::to_string(e.maxy) + "\n";
    }
    TQS_comp_feature_free(&value);
    // No column list is given, so the fields must follow the order in CREATE TABLE: id, shape,
    // ival, label.
    copy_rows(c, "COPY vek." + lower + " FROM STDIN", business);
    copy_rows(c, "COPY vek.f" + std::to_string(id) +
                     " (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len, points) "
                     "FROM STDIN",
              features);
    // With the indexes off during the copy they are built once over the finished rows, instead of
    // being updated for each inserted row.
    DB_layer_disable_spix_indices(session, id);
    copy_rows(c, "COPY vek.s" + std::to_string(id) +
                     " (sp_fid, gx, gy, eminx, eminy, emaxx, emaxy) FROM STDIN",
              rows);
    PQfinish(c);
    if (int rc = DB_layer_enable_spix_indices(session, id); rc != 0) die("spix indexes");
    // VACUUM can't run inside a transaction block, so each table gets a statement of its own. It
    // comes after the load and index build so that the statistics describe the final rows.
    for (const char* p : {"f", "s"})
      check(db.super("VACUUM ANALYZE vek." + std::string(p) + std::to_string(id)), "analyze");
  }
  // Detaches the borrowed text first, so the free call never sees memory owned by the string. The
  // database tables are left alone; dropping them is up to the caller.
  ~Layer() {
    info.coordref->srtext = nullptr;
    SgCoordRefFree(info.coordref);
  }
};

// The PostGIS table of the same polygons in the baseline database.
inline PGconn* baseline(const std::string& table, const std::vector<Polygon>& polygons) {
  vek::test::Database& db = vek::test::Database::get();
  const char* name = std::getenv("VEKDB_BASELINE_DATABASE");
  const std::string pw = db.owner_password();
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  // libpq falls back to its own default for a null value, so an unset socket directory or port is
  // not an error here.
  const char* values[] = {std::getenv("VEKDB_SOCKET_DIR"), std::getenv("VEKDB_PORT"),
                          name != nullptr ? name : "vek_postgis", "vek", pw.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) die(PQerrorMessage(c));
  // Silences the notice that DROP TABLE IF EXISTS prints when there is no such table.
  pg(c, "SET client_min_messages = warning");
  pg(c, "DROP TABLE IF EXISTS " + table);
  pg(c, "CREATE TABLE " + table + " (id integer, ival integer, label text, geom geometry(Polygon))");
  std::string data;
  for (const Polygon& p : polygons) {
    data += std::to_string(p.id) + "\t" + std::to_string(p.id % 1000) + "\tpolygon " +
            std::to_string(p.id) + "\tPOLYGON((";
    // PostGIS rejects an unclosed ring, so the last point of each polygon has to repeat the first;
    // nothing is added here to close it.
    for (std::size_t v = 0; v < p.points.size(); ++v) {
      if (v != 0) data += ",";
      // The corners are already whole numbers, so the cast is exact and keeps the text free of the
      // six decimals std::to_string gives a double.
      data += std::to_string(static_cast<int64_t>(p.points[v].x)) + " " +
              std::to_string(static_cast<int64_t>(p.points[v].y));
    }
    data += "))\n";
  }
  copy_rows(c, "COPY " + table + " FROM STDIN", data);
  pg(c, "CREATE INDEX " + table + "_gix ON " + table + " USING gist (geom)");
  pg(c, "VACUUM ANALYZE " + table);
  // The caller owns the connection and ends it with PQfinish.
  return c;
}

struct Timing {
  std::vector<double> ms;
  double total = 0;
  void add(double v) {
    ms.push_back(v);
    total += v;
  }
  // Sorts a copy and picks by truncated rank: with 20 samples, p = 0.5 gives index 10, the
  // eleventh smallest. The min keeps p = 1 inside the vector.
  double pct(double p) {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<std::size_t>(p * static_cast<double>(s.size())))];
  }
  // Searches per second of measured time, not of wall time: 4 searches adding up to 20 ms give
  // 200.
  double qps() const { return total > 0 ? 1000.0 * static_cast<double>(ms.size()) / total : 0; }
};

// Milliseconds, so a limit held in seconds has to be scaled before it is compared with this.
inline double since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A rectangle filter in system units for the intersects test.
struct WindowFilter {
  TQS_COMP_FEATURE value{};
  TQ_FILTER filter{};
  SG_FEATURE_SPEC* specs = nullptr;
  TQS_FILTER_BLOCK block{};
  explicit WindowFilter(const ENVELOPE& e) {
    FEATURE_STRUCT* shape = nullptr;
    SgShapeCreate(nullptr, &shape);
    const TQ_ENVELOPE c{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
    SgShapeGenerateRectangle(&c, shape);
    ZirShapeMemcpy(&value.shape, shape);
    SgShapeFree(shape);
    filter.filter_type = TQ_FILTER_SHAPE;
    // The filter points into this object, as block does below, so the object must stay where it is
    // and outlive any use of the filter.
    filter.shape = &value;
    filter.search_method = SM_ET_OR_AI;
    filter.truth = 1;
    // The specs are derived from the filter, so its type, shape, method and truth have to be set
    // first.
    TQS_generate_feature_specs(1, &filter, &specs);
    block = TQS_FILTER_BLOCK{1, &filter, 0, specs, nullptr};
  }
  // The specs go first, while filter.shape still points at a live value.
  ~WindowFilter() {
    TQS_free_feature_specs(1, &filter, specs);
    TQS_comp_feature_free(&value);
  }
  // A copy would hold pointers into the original and free the same specs a second time.
  WindowFilter(const WindowFilter&) = delete;
  WindowFilter& operator=(const WindowFilter&) = delete;
};

// One window through the stream calls: the fids delivered with their shapes, or with a
// query of ID and SHAPE the ids of the rows delivered with their shapes.
// A state query (spec) reads the tables as that state sees them.
inline std::vector<int32_t> ours(DB_STREAM* stream, TQ_QUERYINFO* query, const std::string& table,
                          const ENVELOPE& window, TQS_COMP_FEATURE& shape,
                          DB_MV_QUERY_SPEC* spec = nullptr) {
  WindowFilter f(window);
  // WindowFilter fills in no table or column; the filter gets them here, before the stream
  // receives it.
  vek::db::store(f.filter.table, sizeof f.filter.table, table.c_str());
  vek::db::store(f.filter.spatial_column, sizeof f.filter.spatial_column, "SHAPE");
  if (int rc = DB_stream_init_query_layer(stream, query, spec, nullptr, nullptr); rc != 0)
    die("query set-up " + std::to_string(rc));
  if (int rc = DB_stream_set_spatial_constraints(stream, 1, &f.filter, window, 0); rc != 0)
    die("spatial constraint " + std::to_string(rc));
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  if (int rc = DB_stream_describe_sql(stream, nullptr, &count, &defs, nullptr); rc != 0)
    die("describe " + std::to_string(rc));
  // One described column means the shape alone; two mean ID first and SHAPE last. The answer
  // decides how the output pointers are laid out, so describe has to precede execute.
  const bool ids = count == 2;
  if (count < 1 || count > 2 || defs[count - 1].column_type != TQ_SHAPE)
    die("the shape column is not described");
  int64_t id = 0;
  void* values[2] = {&shape, nullptr};
  if (ids) {
    values[0] = &id;
    values[1] = &shape;
  }
  int16_t indicators[2] = {0, 0};
  if (int rc = DB_stream_execute_query(stream, 0, 0, values); rc != 0)
    die("execute " + std::to_string(rc));
  std::vector<int32_t> out;
  int32_t row_id = 0;
  int rc = 0;
  while ((rc = DB_stream_fetch_row(stream, 0, values, indicators, nullptr, &row_id)) == 0) {
    if (!ids) {
      // With no ID column the fid carried by the shape identifies the row.
      out.push_back(shape.shape.fid);
      continue;
    }
    if (indicators[1] == TQS_INDICATOR_NULL) die("a row without its shape");
    int32_t narrow = 0;
    // The ID may arrive as 4 or 8 bytes, as defs[0].size tells. Copying the leading four bytes of
    // the buffer reads the narrow form correctly on either byte order.
    std::memcpy(&narrow, &id, sizeof narrow);
    out.push_back(defs[0].size == 8 ? static_cast<int32_t>(id) : narrow);
    id = 0;
  }
  // The loop stops on any nonzero code, and only TQ_FINISHED means that the rows ran out; anything
  // else would leave a partial id set.
  if (rc != TQ_FINISHED)
    die("fetch " + std::to_string(rc) + " window " + std::to_string(window.minx) + " " +
        std::to_string(window.miny));
  // The filter's shape goes with this window.
  DB_stream_set_spatial_constraints(stream, 0, nullptr, ENVELOPE{1, 1, 0, 0}, 0);
  return out;
}

// Needs the statement "win" prepared on this connection, with four parameters in the order minx,
// miny, maxx, maxy. PQexecPrepared returns once the full result is in client memory, so the
// caller's timing includes the transfer of all rows.
inline std::vector<int32_t> theirs(PGconn* c, const ENVELOPE& w) {
  const std::string v[4] = {std::to_string(w.minx), std::to_string(w.miny),
                            std::to_string(w.maxx), std::to_string(w.maxy)};
  // These pointers borrow from v, which must outlive the call.
  const char* params[4] = {v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str()};
  PGresult* r = PQexecPrepared(c, "win", 4, params, nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) die(PQerrorMessage(c));
  std::vector<int32_t> out;
  const int n = PQntuples(r);
  std::size_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    out.push_back(std::atoi(PQgetvalue(r, i, 0)));
    // Adding up the lengths confirms that shapes came along with the ids; a window without rows
    // passes the check below because n is 0.
    bytes += static_cast<std::size_t>(PQgetlength(r, i, 1));
  }
  PQclear(r);
  if (bytes == 0 && n > 0) die("no geometry fetched");
  return out;
}

// The benchmark's session: its tables registered as layers' business tables by the host, the
// stored procedures and system tables made, spatial reference 1 of unit scale.
inline vek::test::SessionPtr open_bench_session() {
  // The registration is static and shared, so it is reset as a whole before the flag is set, and
  // both happen before the session opens.
  vek::test::HostCalls::registration = TQ_REGINFO{};
  vek::test::HostCalls::registration.object_flags = TQ_REG_LAYER_TABLE;
  vek::test::SessionPtr session = vek::test::open_owner_session(vek::test::host_config(0, 5));
  if (!session) die("no session");
  // A nonzero answer from the existence test leads to creation; the run ends only if that fails as
  // well.
  if (DB_instance_stored_procedures_exists(session.get()) != 0 &&
      DB_instance_stored_procedures_create(session.get()) != 0)
    die("stored procedures");
  DBTUNE_SYSTAB_CONFIG storage{};
  DB_instance_system_tables_create(session.get(), &storage);
  vek::test::Database::get().super(
      "INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, falsem, "
      "munits, srtext) VALUES (1, 0, 0, 1, 0, 1, 0, 1, 'UNKNOWN') ON CONFLICT DO NOTHING");
  return session;
}

}  // namespace vek::bench::search

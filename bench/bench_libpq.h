// A plain libpq connection as the instance owner to the benchmark's own database, for the
// baselines beside the system's own calls.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/test_support.h"

namespace vek::bench {

inline PGconn* owner_libpq() {
  vek::test::Database& db = vek::test::Database::get();
  const std::string pw = db.owner_password();
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {std::getenv("VEKDB_SOCKET_DIR"), std::getenv("VEKDB_PORT"),
                          db.name().c_str(), "vek", pw.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

// The same to the baseline database of the cluster (VEKDB_BASELINE_DATABASE, default
// vek_postgis), where the benchmarks keep the plain PostGIS tables they compare with.
inline PGconn* baseline_libpq() {
  vek::test::Database& db = vek::test::Database::get();
  const std::string pw = db.owner_password();
  const char* name = std::getenv("VEKDB_BASELINE_DATABASE");
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {std::getenv("VEKDB_SOCKET_DIR"), std::getenv("VEKDB_PORT"),
                          name != nullptr ? name : "vek_postgis", "vek", pw.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

// Runs one statement; throws with the server's message when it fails.
inline void exec_libpq(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error(sql + ": " + PQerrorMessage(c));
}

// Runs "COPY ... FROM STDIN" with data in the text format; a failure throws.
inline void pg_copy_in(PGconn* c, const std::string& copy, const std::string& data) {
  PGresult* r = PQexec(c, copy.c_str());
  const bool started = PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  if (!started) throw std::runtime_error(copy + ": " + PQerrorMessage(c));
  if (PQputCopyData(c, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(c, nullptr) != 1)
    throw std::runtime_error("COPY data: " + std::string(PQerrorMessage(c)));
  r = PQgetResult(c);
  const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!done) throw std::runtime_error(copy + ": " + PQerrorMessage(c));
}

// The level-0 tiles of a band in the block table of a raster column, selected with binary
// results: the pixel bytes they hold after their 4-byte length (0 when the select fails).
inline std::size_t libpq_tile_bytes(PGconn* c, int column, int band) {
  PGresult* r = PQexecParams(
      c, ("SELECT rasterband_id, rrd_factor, row_nbr, col_nbr, block_data FROM vek.vek_blk_" +
          std::to_string(column) + " WHERE rasterband_id = " + std::to_string(band) +
          " AND rrd_factor = 0 ORDER BY row_nbr, col_nbr").c_str(),
      0, nullptr, nullptr, nullptr, nullptr, 1);
  std::size_t bytes = 0;
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(r); ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r, i, 4));
      bytes += p[0] | static_cast<std::size_t>(p[1]) << 8 | static_cast<std::size_t>(p[2]) << 16;
    }
  }
  PQclear(r);
  return bytes;
}

}  // namespace vek::bench

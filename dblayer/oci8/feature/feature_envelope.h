// What the edit files share of the layer and row extents: the text of the F<n> extent query
// and its run, and the stream's edit record (the prepared statements and work blocks of the
// update, row-edit, delete and versioned-edit calls), made on first use and released by close.
#pragma once

#include <cstdint>
#include <string>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_types.h"

struct DB_STREAM;
struct DB_MV_QUERY_SPEC;

// The F<n> extent query of the layer over what construct, spec and log select (each may be
// null; log needs registration, the log's target, for row ids). has_where tells whether the
// text carries a WHERE. 0, -66 for a where text that is not one balanced expression or a
// table name that is not an identifier, the multiversion generator's failures, -12.
int db_build_envelope_sql(DB_SESSION* session, const TQ_LAYERINFO& layer,
                          const TQ_SQL_CONSTRUCT* construct, const DB_MV_QUERY_SPEC* spec,
                          const TQ_LOGINFO* log, const TQ_REGINFO* registration,
                          bool* has_where, std::string* sql);
// Runs an extent query: the envelope and Z values keep what the row does not deliver. 0, -42
// (904, 920), the mapped code with the DBMS error stored, -51.
int db_exec_get_envelope(DB_SESSION* session, const char* sql, TQ_ENVELOPE* envelope,
                         double* min_z, double* max_z);
// The grid extent of the layer in coordinates (each level's cells of S<n>).
int db_grid_get_envelope(DB_SESSION* session, const TQ_LAYERINFO& layer, TQ_ENVELOPE* envelope);

inline bool db_envelope_is_empty(const TQ_ENVELOPE& e) { return e.minx > e.maxx || e.miny > e.maxy; }
inline TQ_ENVELOPE db_envelope_start() { return TQ_ENVELOPE{2147483647.0, 2147483647.0, 0.0, 0.0}; }
// Converts an extent to system units with the layer's coordinate reference: 0 or the mapped
// geometry-library failure.
int db_envelope_to_system(const TQ_LAYERINFO& layer, const TQ_ENVELOPE& extent, ENVELOPE* out);
// Widens out by e (smaller minima, larger maxima).
void db_envelope_widen(ENVELOPE* out, const ENVELOPE& e);

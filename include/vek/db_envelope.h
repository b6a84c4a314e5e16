/* Extents computed in the database: of a layer, of the features that rows reference (by a
 * query, by one keyed statement repeated per key, by feature ids, by a log file), and the
 * area an edit of a stream touches (an insert row, an update by where text, a row update, a
 * row delete).
 *
 * Stored extents are TQ_ENVELOPEs in layer coordinates and start as minx = miny =
 * 2147483647.0, maxx = maxy = 0 (an empty selection returns them unchanged); the edit calls
 * answer ENVELOPEs in system units. Where texts of constructs are SQL by design but must be
 * one balanced expression (-66 otherwise); table names must be identifiers (-66). */
#ifndef VEK_DB_ENVELOPE_H
#define VEK_DB_ENVELOPE_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/db_stream.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

typedef struct DB_MV_QUERY_SPEC DB_MV_QUERY_SPEC;

/* The extent of the layer's features that construct selects (no tables and no where text:
 * the whole feature table); spec (null or kind 0: not versioned) reads versioned tables in a
 * state. With use_grid set and no state query, the extent of the grid cells of S<n>. min_z
 * and max_z may be null. -196 for a storage kind without an extent here (SDO_GEOMETRY and
 * NORMALIZED storage included), -42 for SQL the database rejects, -51. */
VEK_EXPORT int DB_layer_calculate_envelope(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                           const TQ_SQL_CONSTRUCT* construct,
                                           const DB_MV_QUERY_SPEC* spec, int32_t use_grid,
                                           TQ_ENVELOPE* envelope, double* min_z,
                                           double* max_z);
/* The same for a construct whose where text refers to ":a1", bound to *key. The statement
 * is prepared on the stream's first call and reused by every later one with the new key
 * (a new text is then ignored) until the stream is closed. */
VEK_EXPORT int DB_layer_calculate_row_envelope(DB_STREAM* stream, const TQ_LAYERINFO* layer,
                                               const TQ_SQL_CONSTRUCT* construct,
                                               int32_t use_grid, TQ_ENVELOPE* envelope,
                                               double* min_z, double* max_z,
                                               const int32_t* key);
/* The extent of the features with the given ids (within what construct selects), read 150
 * ids per statement. A count of 0 gives -51. */
VEK_EXPORT int DB_envelope_get_by_fids(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                       int32_t count, const int32_t* fids,
                                       const TQ_SQL_CONSTRUCT* construct, TQ_ENVELOPE* envelope,
                                       double* min_z, double* max_z);
/* The extent of the features of a log file's ids: row ids of its target table (flag 2) or
 * feature ids of the layer (flag 4). */
VEK_EXPORT int DB_envelope_get_by_logfile(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                          const TQ_LOGINFO* log,
                                          const TQ_SQL_CONSTRUCT* construct,
                                          const DB_MV_QUERY_SPEC* spec, TQ_ENVELOPE* envelope,
                                          double* min_z, double* max_z);

/* ---- The area an edit touches (system units) ---------------------------------------------
 * Outputs are written only when there is something to report; a stream without a shape
 * column answers 0 and writes nothing. */
VEK_EXPORT int DB_envelope_get_insert(DB_STREAM* stream, const int16_t* indicators,
                                      void** values, ENVELOPE* envelope, int32_t* layer_id);
/* After DB_stream_init_update_table: the features the where text selects and the new shape. */
VEK_EXPORT int DB_envelope_get_update(DB_STREAM* stream, const int16_t* indicators,
                                      void** values, ENVELOPE* envelope, int32_t* layer_id);
/* The stored extent (coordinates) of the features of the rows whose key_column equals the
 * 32-bit value values[0] addresses; the second and fourth arguments are not read. */
VEK_EXPORT int DB_envelope_get_rows_update(DB_STREAM* stream, const void* reserved1,
                                           TQ_ENVELOPE* coordinate_envelope,
                                           const void* reserved2, void** values,
                                           const char* key_column, int32_t* layer_id);
/* The second step after DB_envelope_get_rows_update: that extent widened by the new shape. */
VEK_EXPORT int DB_envelope_readjust(DB_STREAM* stream, const int16_t* indicators, void** values,
                                    const TQ_ENVELOPE* coordinate_envelope, ENVELOPE* envelope);
/* The feature of one row; -22 when the row has none (or does not exist). */
VEK_EXPORT int DB_envelope_get_delete(DB_STREAM* stream, const TQ_REGINFO* registration,
                                      int32_t row_id, ENVELOPE* envelope, int32_t* layer_id);
/* The features of rows given by ids of the registration's row query column (feature ids when
 * that is the spatial column), in system units; empty: 2147483647, 2147483647, 0, 0. */
VEK_EXPORT int DB_envelope_get_id_list(DB_STREAM* stream, const TQ_REGINFO* registration,
                                       const TQ_LAYERINFO* layer, const int32_t* ids,
                                       int32_t count, ENVELOPE* envelope);

VEK_END_C

#endif

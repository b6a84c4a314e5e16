// Layer and row extents computed in the database: MIN and MAX over the envelope columns of
// F<n> (aliased by the spatial column) joined with the query's tables, state views and log
// files, or over the grid cells of S<n> per level. NORMALIZED layers take theirs from their
// geometry rows (sdo_norm_extent.cpp); SDO_GEOMETRY storage asks Oracle Spatial
// (sdo_extent.cpp).
#include "dblayer/oci8/feature/feature_envelope.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/sdo/sdo_extent.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_grid.h"
#include "dblayer/oci8/core/sql_string.h"
#include "dblayer/oci8/version/version_query.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_envelope.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Values of gx in S<n> carry the grid level as an offset: below 16777216 is the first level, from
// there to 33554431 the second, and from 33554432 the third. db_grid_get_envelope selects by these
// bounds and masks the offset off again, so 16777221 & 16777215 and 33554437 & 33554431 both give
// cell 5.
constexpr int32_t kLevel2 = 16777216;
constexpr int32_t kLevel3 = 33554432;
// Upper limit of ids in one "fid in (...)" list; S_by_fids runs one statement per chunk and merges
// the results.
constexpr int32_t kFidChunk = 150;

// Position t is the same in spec->entries and in construct->tables, so the two lists must be kept
// in step. Tables past entry_count, or with registration id 0, are read as they are.
bool S_versioned(const DB_MV_QUERY_SPEC* spec, int32_t t) {
  return spec != nullptr && spec->kind != 0 && spec->entries != nullptr && t < spec->entry_count &&
         spec->entries[t].registration_id != 0;
}

std::string S_upper(const char* text) {
  std::string out = text;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int S_storage_kind(DB_SESSION* session, const TQ_LAYERINFO& layer, int32_t* kind) {
  // Flags of 0 mean the record does not tell its storage, so the kind is looked up by layer id in
  // the database.
  if (layer.layer_flags == 0) return db_layer_get_storage_type(session, nullptr, layer.layer_id, kind);
  *kind = db_layer_storage_kind(layer.layer_flags);
  // A negative kind is itself the error code and goes back as the result.
  return *kind < 0 ? *kind : TQ_SUCCESS;
}

// Kinds whose extent is read from F<n> here; the Oracle Spatial kinds give -196.
int S_f_table_kind(DB_SESSION* session, const TQ_LAYERINFO& layer) {
  int32_t kind = 0;
  if (int rc = S_storage_kind(session, layer, &kind); rc != 0) return rc;
  // Callers that support NORMALIZED or Oracle Spatial layers must branch off before this test,
  // since every kind but these three is refused.
  if (kind == DB_STORAGE_LONG_RAW || kind == DB_STORAGE_BLOB || kind == DB_STORAGE_WKB)
    return TQ_SUCCESS;
  return TQ_INVALID_LAYER_STORAGE;
}

// Prints "<function>() OCI Define Error(<n>).\n" and stores the error.
void S_fetch_failed(DB_SESSION* session, const DB_OCI_ERROR& error, const char* function) {
  TQS_print_debug(stderr, "%s() OCI Define Error(%d).\n", function, error.ora_code);
  db_set_dbms_error(session, error);
}

// One level's cells as extents in system units (doubles, before the clamp of the maxima).
int S_spix_get_envelope(DB_SESSION* session, const char* sql, int32_t mask, int32_t cell,
                        double* min_x, double* min_y, double* max_x, double* max_y) {
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 4;
  int32_t v[4] = {};
  // Indicators start at -1, the mark for NULL, so an execute that delivers no row looks the same
  // as a row of NULLs.
  int16_t ind[4] = {-1, -1, -1, -1};
  if (db_sda_prepare_stmt(&g.sda, sql) != 0) return TQ_DBMS_ERROR;
  for (int i = 0; i < 4; ++i) {
    // The defines go by position, so the select list must stay in the order MIN(GX), MIN(GY),
    // MAX(GX), MAX(GY).
    if (db_sda_define_by_pos(&g.sda, i + 1, &v[i], 4, SQLT_INT, &ind[i], nullptr, nullptr) != 0) {
      S_fetch_failed(session, db_sda_get_error(&g.sda), "S_spix_get_envelope");
      return TQ_DBMS_ERROR;
    }
  }
  // MIN and MAX over no rows can raise Oracle's warning about NULL in an aggregate; the row is
  // still delivered, so that status counts as success.
  if (const int x = db_sda_execute(&g.sda, 1); x != 0 && x != DB_ORA_NULL_IN_AGGREGATE) {
    const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
    const int code = db_map_dbms_error(session, error.ora_code);
    if (code == TQ_FINISHED) return TQ_SUCCESS;
    if (code != TQ_INVALID_SQL) TQS_print_debug(stderr, "S_spix_get_envelope() Fetch Error (%d)\n", error.ora_code);
    // The mapped code is written after the DBMS error is stored, so that error_code holds the
    // value that is also returned.
    db_set_dbms_error(session, error);
    session->xerr.error_code = code;
    return code;
  }
  // A level without cells (NULL aggregates) keeps the start values.
  if (ind[0] == -1) return TQ_SUCCESS;
  // A cell number stands for the cell's lower edge, so the maxima add one cell to reach the upper
  // edge: cells 3 to 7 of size 1000 give 3000 to 8000. The products are formed in double because
  // they can exceed 32 bits.
  const double c = cell;
  *min_x = static_cast<double>(v[0] & mask) * c;
  *min_y = static_cast<double>(v[1] & mask) * c;
  *max_x = (static_cast<double>(v[2] & mask) + 1.0) * c;
  *max_y = (static_cast<double>(v[3] & mask) + 1.0) * c;
  return TQ_SUCCESS;
}

// Saturates instead of casting directly, because converting a double outside the int32_t range is
// undefined: 3000000000.0 becomes 2147483647. Values in range lose their fraction toward zero.
int32_t S_clamp(double v) {
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The fids of one chunk appended to the extent query: " and "/" where ", "A.fid in (...)".
std::string S_fid_text(const std::string& base, bool has_where, const char* alias,
                       const int32_t* fids, int32_t count) {
  std::string sql = base;
  // Ten digits and a comma per id, plus room for the fixed text. This only saves reallocations;
  // the string still grows if it needs more.
  sql.reserve(base.size() + static_cast<std::size_t>(count) * 11 + 52);
  sql += has_where ? " and " : " where ";
  sql += format(" %s.fid in (", alias);
  for (int32_t i = 0; i < count; ++i) sql += format("%d,", fids[i]);
  // The comma after the last id is turned into the closing bracket: ids 7 and 9 first give "in
  // (7,9," and then "in (7,9)".
  if (!sql.empty() && sql.back() == ',') sql.back() = ')';
  return sql;
}

void S_union(TQ_ENVELOPE* out, const TQ_ENVELOPE& e) {
  // An empty extent has a minimum above its maximum and must not take part, or its start values
  // would leak into the result.
  if (db_envelope_is_empty(e)) return;
  // The first real extent replaces the start envelope as a whole. That envelope has maxima of 0,
  // so widening it would be wrong for negative data: an extent from -20 to -10 would end at 0.
  if (db_envelope_is_empty(*out)) {
    *out = e;
    return;
  }
  if (e.minx < out->minx) out->minx = e.minx;
  if (e.miny < out->miny) out->miny = e.miny;
  if (e.maxx > out->maxx) out->maxx = e.maxx;
  if (e.maxy > out->maxy) out->maxy = e.maxy;
}

// Z is optional for callers, and either pointer may be null on its own.
void S_out_z(double* min_z, double* max_z, double lo, double hi) {
  if (min_z != nullptr) *min_z = lo;
  if (max_z != nullptr) *max_z = hi;
}

int S_calculate_envelope(DB_SESSION* session, const TQ_LAYERINFO& layer,
                         const TQ_SQL_CONSTRUCT* construct, const DB_MV_QUERY_SPEC* spec,
                         int32_t use_grid, TQ_ENVELOPE* envelope, double* min_z, double* max_z) {
  db_clear_xerr(session);
  // The work is done in local variables and the outputs are written only at the end, so a failing
  // call leaves the caller's envelope and Z values as they were.
  TQ_ENVELOPE e = db_envelope_start();
  double lo = 0.0, hi = 0.0;
  if (int rc = S_f_table_kind(session, layer); rc != 0) return rc;
  // The grid cells describe the layer as a whole and know nothing of construct or of a version, so
  // a spec with a kind overrides use_grid. On the grid route construct may be null and Z stays at
  // 0, 0.
  if (use_grid != 0 && (spec == nullptr || spec->kind == 0)) {
    if (int rc = db_grid_get_envelope(session, layer, &e); rc != 0) return rc;
  } else {
    if (construct == nullptr) return TQ_NULL_ARGUMENT;
    std::string sql;
    bool has_where = false;
    if (int rc = db_build_envelope_sql(session, layer, construct, spec, nullptr, nullptr,
                                       &has_where, &sql);
        rc != 0)
      return rc;
    if (int rc = db_exec_get_envelope(session, sql.c_str(), &e, &lo, &hi); rc != 0) return rc;
  }
  *envelope = e;
  S_out_z(min_z, max_z, lo, hi);
  return TQ_SUCCESS;
}

int S_row_envelope(DB_STREAM* stream, const TQ_LAYERINFO& layer, const TQ_SQL_CONSTRUCT* construct,
                   int32_t use_grid, TQ_ENVELOPE* envelope, double* min_z, double* max_z,
                   const int32_t* key) {
  DB_SESSION* session = stream->session;
  db_clear_xerr(session);
  DB_stream_clear_xerr(stream);
  if (int rc = S_f_table_kind(session, layer); rc != 0) return rc;
  // The grid route neither prepares nor runs the stream's statement; it ignores construct and key
  // and answers for the whole layer.
  if (use_grid != 0) {
    TQ_ENVELOPE e = db_envelope_start();
    if (int rc = db_grid_get_envelope(session, layer, &e); rc != 0) return rc;
    *envelope = e;
    S_out_z(min_z, max_z, 0.0, 0.0);
    return TQ_SUCCESS;
  }
  DB_EDIT_STREAM* edit = db_edit_stream(stream);
  if (edit == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_SDA* sda = &stream->feature.sql_sda;
  // The defines and the bind point into this record, so it must stay at the same address for as
  // long as the prepared statement is used.
  DB_ROW_ENVELOPE& r = edit->row_envelope;
  // The statement is built once per stream and then only executed again. While the flag is set,
  // construct is not read and may be null, and a different layer or construct does not change the
  // text.
  if (edit->row_envelope_prepared == 0) {
    if (construct == nullptr) return TQ_NULL_ARGUMENT;
    std::string sql;
    bool has_where = false;
    if (int rc = db_build_envelope_sql(session, layer, construct, nullptr, nullptr, nullptr,
                                       &has_where, &sql);
        rc != 0)
      return rc;
    // The descriptor belongs to the stream and may still hold an earlier statement, so it is
    // released before it is set up again with six defines and one bind.
    db_sda_free(sda);
    db_sda_init(session, sda);
    sda->define_slots = 6;
    sda->bind_slots = 1;
    if (db_sda_prepare_stmt(sda, sql.c_str()) != 0) {
      db_stream_copy_xerr(session, stream);
      db_sda_free(sda);
      return TQ_DBMS_ERROR;
    }
    int rc = 0;
    // The loop stops at the first failing define, and rc then skips the bind, so the error read
    // below belongs to the call that failed.
    for (int i = 0; rc == 0 && i < 6; ++i)
      rc = db_sda_define_by_pos(sda, i + 1, &r.values[i], 8, SQLT_FLT, &r.indicators[i],
                                &r.lengths[i], &r.codes[i]);
    // Only the address of r.key is bound here. Each later call stores its key there before
    // executing, and the where text reaches it as :a1.
    if (rc == 0) rc = db_sda_bind_by_name(sda, ":a1", &r.key, 4, SQLT_INT, nullptr, nullptr);
    if (rc != 0) {
      // The error is read from the descriptor and copied to the stream before the descriptor is
      // freed; after the free it could no longer be fetched.
      S_fetch_failed(session, db_sda_get_error(sda), "S_exec_get_envelope");
      db_stream_copy_xerr(session, stream);
      db_sda_free(sda);
      return TQ_DBMS_ERROR;
    }
    // Set only when prepare, defines and bind have all worked, so a failed attempt is built anew
    // by the next call.
    edit->row_envelope_prepared = 1;
  }
  r.key = key != nullptr ? *key : 0;
  // The buffers outlive the call, so values and indicators are reset before each execute. Without
  // this, a key that selects no row would return the extent of the previous one.
  const double start[6] = {2147483647.0, 2147483647.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < 6; ++i) {
    r.values[i] = start[i];
    r.indicators[i] = -1;
  }
  if (const int x = db_sda_execute(sda, 1); x != 0 && x != DB_ORA_NULL_IN_AGGREGATE) {
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    const int code = db_map_dbms_error(session, error.ora_code);
    // No row found is not an error here: the code falls through and the start values are returned.
    if (code != TQ_FINISHED) {
      if (code != TQ_INVALID_SQL)
        TQS_print_debug(stderr, "S_exec_get_envelope() Fetch Error (%d)\n", error.ora_code);
      db_set_dbms_error(session, error);
      // The mapped code is put into the session before the copy, so that session and stream report
      // the same one.
      session->xerr.error_code = code;
      db_stream_copy_xerr(session, stream);
      return code;
    }
  }
  double v[6];
  // Each column falls back on its own, so a row with X and Y but NULL Z gives its extent with a Z
  // range of 0, 0.
  for (int i = 0; i < 6; ++i) v[i] = r.indicators[i] == -1 ? start[i] : r.values[i];
  *envelope = TQ_ENVELOPE{v[0], v[1], v[2], v[3]};
  S_out_z(min_z, max_z, v[4], v[5]);
  return TQ_SUCCESS;
}

int S_by_fids(DB_SESSION* session, const TQ_LAYERINFO& layer, int32_t count, const int32_t* fids,
              const TQ_SQL_CONSTRUCT* construct, TQ_ENVELOPE* envelope, double* min_z,
              double* max_z) {
  db_clear_xerr(session);
  if (int rc = S_f_table_kind(session, layer); rc != 0) return rc;
  if (construct == nullptr) return TQ_NULL_ARGUMENT;
  // An empty list still runs its statement ("in (" without ids), which the database refuses.
  const int32_t chunks = count > 0 ? count : 1;
  std::string base;
  bool has_where = false;
  // The common text is built once; only the id list differs from chunk to chunk. has_where tells
  // S_fid_text whether to go on with "and" or to start a "where".
  if (int rc = db_build_envelope_sql(session, layer, construct, nullptr, nullptr, nullptr,
                                     &has_where, &base);
      rc != 0)
    return rc;
  TQ_ENVELOPE total = db_envelope_start();
  // The caller's Z values are also input: they come back unchanged when no chunk yields an extent.
  double lo = min_z != nullptr ? *min_z : 0.0, hi = max_z != nullptr ? *max_z : 0.0;
  bool first_z = true;
  // Despite its name, chunks bounds the ids and not the passes. With 320 ids done takes 0, 150 and
  // 300 and n is 150, 150 and 20; with no ids there is one pass with n = 0.
  for (int32_t done = 0; done < chunks; done += kFidChunk) {
    const int32_t n = count - done < kFidChunk ? (count > done ? count - done : 0) : kFidChunk;
    const std::string sql = S_fid_text(base, has_where, layer.spatial_column, fids + done, n);
    TQ_ENVELOPE e = db_envelope_start();
    double zlo = lo, zhi = hi;
    if (int rc = db_exec_get_envelope(session, sql.c_str(), &e, &zlo, &zhi); rc != 0) return rc;
    if (!db_envelope_is_empty(e)) {
      // The first chunk with an extent sets the Z range outright, so that the values passed in do
      // not widen it; later chunks only extend it.
      if (first_z || zlo < lo) lo = zlo;
      if (first_z || zhi > hi) hi = zhi;
      first_z = false;
    }
    S_union(&total, e);
  }
  *envelope = total;
  S_out_z(min_z, max_z, lo, hi);
  return TQ_SUCCESS;
}

// The extent of the SDO_GEOMETRY values a query of one geometry column selects, read row by
// row: the start envelope when it selects none. 0, -12, or the failing code.
int S_sdo_column_envelope_by_query(DB_SESSION* session, const TQ_LAYERINFO& layer, const char* sql,
                                   TQ_ENVELOPE* envelope) {
  DB_STREAM* stream = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 1;
  if (int rc = DB_stream_init(&stream, session, layer.owner, "ENV", options); rc != 0) return rc;
  // The stream gets a private copy because the caller's layer is const. The copy lives on this
  // stack frame, so the stream must let go of it before the function returns.
  TQ_LAYERINFO own = layer;
  stream->layer = &own;
  TQS_COMP_FEATURE feature{};
  DB_SDA sda{};
  db_sda_init(session, &sda);
  sda.define_slots = 1;
  TQ_ENVELOPE total = db_envelope_start();
  bool first = true;
  int rc = db_sqltype_init_fetch(stream, 1);
  if (rc == 0 && db_sda_prepare_stmt(&sda, sql) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&sda));
    rc = TQ_DBMS_ERROR;
  }
  // Steps are chained through rc, so after a failure the rest is skipped and control still reaches
  // the common cleanup at the end.
  if (rc == 0) rc = db_sqltype_define_column(stream, &sda, 1);
  if (rc == 0) {
    // The execute already fetches the first row, which is why the loop handles a row before it
    // asks for the next one.
    int status = db_sda_execute_stmt(&sda, 1, DB_EXEC_DEFAULT);
    while (status == 0) {
      int32_t null_object = 0;
      rc = db_sqltype_copy_feature_row(stream, 0, &feature, 0, &null_object);
      if (rc != 0) break;
      TQ_ENVELOPE e{};
      DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
      // Rows with a NULL geometry, without points or without a computable extent add nothing and
      // do not end the loop.
      if (null_object == 0 && b != nullptr && b->shape != nullptr && b->shape->numofpts > 0 &&
          SgShapeGetExtent(b->shape, &e) == 0) {
        // As in S_union, the first extent replaces the start envelope, whose maxima of 0 would
        // distort data that lies below zero.
        if (first) {
          total = e;
          first = false;
        } else {
          total.minx = std::min(total.minx, e.minx);
          total.miny = std::min(total.miny, e.miny);
          total.maxx = std::max(total.maxx, e.maxx);
          total.maxy = std::max(total.maxy, e.maxy);
        }
      }
      status = db_sda_fetch_stmt(&sda, 1);
    }
    // Running out of rows is the normal end. Otherwise a negative status is returned as it is, and
    // a positive one, an Oracle error number, becomes TQ_DBMS_ERROR.
    if (rc == 0 && status != 0 && status != DB_ORA_NO_DATA) {
      db_set_dbms_error(session, db_sda_get_error(&sda));
      rc = status < 0 ? status : TQ_DBMS_ERROR;
    }
  }
  // This part runs on success and failure alike. The geometry arrays hang on the stream and go
  // before it, the pointer to the local layer is cleared before DB_stream_free sees it, and the
  // stream's own block is given back last.
  db_sda_free(&sda);
  TQS_comp_feature_free(&feature);
  db_sqltype_free_stream(stream);
  stream->layer = nullptr;
  DB_stream_free(stream);
  std::free(stream);
  if (rc == 0) *envelope = total;
  return rc;
}

int S_by_logfile(DB_SESSION* session, const TQ_LAYERINFO& layer, const TQ_LOGINFO* log,
                 const TQ_SQL_CONSTRUCT* construct, const DB_MV_QUERY_SPEC* spec,
                 TQ_ENVELOPE* envelope, double* min_z, double* max_z) {
  db_clear_xerr(session);
  int32_t kind = 0;
  if (int rc = S_storage_kind(session, layer, &kind); rc != 0) return rc;
  // Such a layer has no envelope columns to aggregate, so its query selects the geometries
  // themselves and the extent is computed here, row by row.
  if (kind == DB_STORAGE_SDO_COLUMN) {
    if (construct == nullptr || log == nullptr) return TQ_NULL_ARGUMENT;
    // The log holds the rows' ids, which an SDO_GEOMETRY column layer keeps in the row-id
    // column of the table's registration.
    TQ_REGINFO registration{};
    const std::string table = std::string(layer.owner) + "." + layer.table_name;
    if (int rc = db_get_table_registration(session, table.c_str(), &registration); rc != 0)
      return rc;
    // The column name becomes part of the SQL text and is what the log ids are compared with, so
    // the join cannot be written without a proper identifier.
    if (!vek::db::is_table_identifier(registration.rowid_column)) return TQ_NO_ROWID_COLUMN;
    std::string sql;
    bool has_where = false;
    if (int rc = db_build_envelope_sql(session, layer, construct, spec, log, &registration,
                                       &has_where, &sql);
        rc != 0)
      return rc;
    if (int rc = S_sdo_column_envelope_by_query(session, layer, sql.c_str(), envelope); rc != 0)
      return rc;
    S_out_z(min_z, max_z, 0.0, 0.0);
    return TQ_SUCCESS;
  }
  if (int rc = S_f_table_kind(session, layer); rc != 0) return rc;
  if (construct == nullptr || log == nullptr) return TQ_NULL_ARGUMENT;
  std::string sql;
  bool has_where = false;
  // The registration stored in the log is used, the table whose row ids were logged; it matters
  // only when the log does not hold feature ids.
  if (int rc = db_build_envelope_sql(session, layer, construct, spec, log, &log->registration,
                                     &has_where, &sql);
      rc != 0)
    return rc;
  TQ_ENVELOPE e = db_envelope_start();
  double lo = 0.0, hi = 0.0;
  if (int rc = db_exec_get_envelope(session, sql.c_str(), &e, &lo, &hi); rc != 0) return rc;
  *envelope = e;
  S_out_z(min_z, max_z, lo, hi);
  return TQ_SUCCESS;
}

}  // namespace

// Builds the text in two passes: first the FROM list (log ids, the tables construct names, then
// the feature and business tables where still needed), then the select list and conditions. An
// unfiltered query that names no further tables and has no log reads F<n> alone, without a join.
// The flags set in the first pass decide which joins the second one writes.
int db_build_envelope_sql(DB_SESSION* session, const TQ_LAYERINFO& layer,
                          const TQ_SQL_CONSTRUCT* construct, const DB_MV_QUERY_SPEC* spec,
                          const TQ_LOGINFO* log, const TQ_REGINFO* registration,
                          bool* has_where, std::string* out) {
  const char* a = layer.spatial_column;
  const bool sdo_column = (layer.layer_flags & DB_STORAGE_SDO_COLUMN) != 0 &&
                          db_layer_storage_kind(layer.layer_flags) == DB_STORAGE_SDO_COLUMN;
  char feature[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(&layer, feature, sizeof feature, 1);
  const char* where = construct != nullptr ? db_sql_skip_where(construct->where_clause) : nullptr;
  // Blank text counts as no condition; otherwise an empty pair of brackets would end up in the
  // statement.
  if (where != nullptr && db_sql_is_blank(where) != 0) where = nullptr;
  // The text is put in brackets below, so it must not close them itself: "x = 1) or (y = 2" would
  // pull the joins that follow into only one half of the condition.
  if (where != nullptr && !vek::db::is_balanced_expression(where)) return TQ_INVALID_ARGUMENT;
  char log_owner[DB_OWNER_SIZE] = {};
  char log_table[DB_TABLE_SIZE] = {};
  if (log != nullptr) {
    db_parse_table_name(session, log->name, session->user_name, nullptr, log_owner, log_table);
    // The owner is written into the subquery and the index hints as plain text, so it must be an
    // identifier.
    if (!vek::db::is_table_identifier(log_owner)) return TQ_INVALID_ARGUMENT;
  }
  const bool log_fids = log != nullptr && (log->flags & TQ_LOG_LAYER_FIDS) != 0;
  const bool log_rowids = log != nullptr && (log->flags & TQ_LOG_TABLE_ROWIDS) != 0;
  // Without feature ids the log reaches a feature only through the registered table, so that table
  // must be known.
  if (log != nullptr && !log_fids && registration == nullptr) return TQ_NULL_ARGUMENT;

  SQL_STRING from;
  sql_string_init(&from);
  vek::db::SqlStringGuard guard(from);
  int rc = 0;
  // The log goes first because the ORDERED hint below makes Oracle join in FROM order, starting
  // from the logged ids. DISTINCT keeps an id that was logged twice from matching its row twice.
  if (log != nullptr)
    rc = sql_string_append(&from, format(" (SELECT DISTINCT vek_row_id FROM %s.VEK_LOGFILE_DATA "
                                         "WHERE %s.VEK_LOGFILE_DATA.logfile_data_id = %d) LF_, ",
                                         log_owner, log_owner, log->logfile_data_id)
                                      .c_str());
  bool business = false, others = false, feature_named = false;
  int32_t business_entry = -1;
  const int32_t tables = construct != nullptr ? construct->num_tables : 0;
  for (int32_t t = 0; rc == 0 && t < tables; ++t) {
    const char* name = construct->tables != nullptr ? construct->tables[t] : nullptr;
    if (name == nullptr) continue;
    // The layer's own table is only noted here and added after the loop, so it is listed once even
    // if construct names it several times.
    if (db_table_name_matches(session, name, layer.owner, layer.table_name) != 0) {
      business = true;
      if (S_versioned(spec, t)) business_entry = t;
    } else if (S_upper(name) == a) {
      rc = sql_string_append(&from, format("%s %s, ", feature, a).c_str());
      feature_named = true;
    } else if (S_versioned(spec, t)) {
      others = true;
      // A versioned table is replaced by the source the generator writes for entry t, so the query
      // sees the rows of that version.
      rc = db_sql_gen_mv_query(session, spec, nullptr, name, nullptr, t, &from);
      if (rc == 0) rc = sql_string_append(&from, ",");
    } else {
      // The name goes into the statement unquoted, so anything but a plain table identifier is
      // refused.
      if (!vek::db::is_table_identifier(name)) return TQ_INVALID_ARGUMENT;
      others = true;
      rc = sql_string_append(&from, format("%s, ", name).c_str());
    }
  }
  // The shapes must be in the list even if construct does not name them: the layer's own table for
  // an SDO_GEOMETRY column, F<n> under its alias for the others.
  if (rc == 0 && !feature_named) {
    rc = sdo_column ? sql_string_append(&from, format("%s.%s ,", layer.owner, layer.table_name).c_str())
                    : sql_string_append(&from, format("%s %s, ", feature, a).c_str());
  }
  // An SDO_GEOMETRY column layer's table is in the list already: its rows are the shapes.
  if (rc == 0 && !sdo_column && (others || where != nullptr || business || log_rowids)) {
    // The where text may use columns of the business table, and row ids lead to features through
    // it, so it is joined even when construct leaves it out. Setting the flag also brings in the
    // fid join below.
    business = true;
    if (business_entry >= 0) {
      rc = db_sql_gen_mv_query(session, spec, nullptr, layer.table_name, layer.owner,
                               business_entry, &from);
      if (rc == 0) rc = sql_string_append(&from, ", ");
    } else {
      rc = sql_string_append(&from, format("%s.%s, ", layer.owner, layer.table_name).c_str());
    }
  }
  if (rc != 0) return rc;
  std::string list = from.text != nullptr ? from.text : "";
  // Cuts the two-character separator behind the last entry, so "F12 SHAPE, " becomes "F12 SHAPE".
  list.resize(list.size() >= 2 ? list.size() - 2 : 0);

  std::string sql;
  // db_exec_get_envelope and S_row_envelope read these six columns by position, so the order minx,
  // miny, maxx, maxy, minz, maxz must not change.
  const std::string aggregates =
      format("MIN(%s.eminx), MIN(%s.eminy), MAX(%s.emaxx), MAX(%s.emaxy), MIN(%s.eminz), "
             "MAX(%s.emaxz)",
             a, a, a, a, a, a);
  if (log == nullptr) {
    sql = "SELECT " + aggregates;
  } else {
    sql = format("SELECT /*+ ORDERED INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX1) "
                 "INDEX(%s.VEK_LOGFILE_DATA %s.VEK_LOGFILE_DATA_IDX2) */ ",
                 log_owner, log_owner, log_owner, log_owner);
    // For an SDO_GEOMETRY column the query returns one geometry per row, which
    // S_sdo_column_envelope_by_query expects as its only column.
    sql += sdo_column ? format("%s.%s ", layer.table_name, a) : aggregates;
  }
  sql += " FROM " + list;
  *has_where = where != nullptr || others || business || log != nullptr;
  // The flag also goes back to the caller, who needs it to append further conditions, as
  // S_fid_text does.
  if (*has_where) sql += " where ";
  // The brackets keep an "or" in the caller's text together; without them "x = 1 or y = 2" would
  // let rows with x = 1 past the joins.
  if (where != nullptr) sql += format(" (%s)", where);
  if (log != nullptr) {
    if (where != nullptr) sql += " and ";
    if (sdo_column) {
      // Row ids and feature ids alike are the values of the registration's row-id column.
      sql += format(" LF_.vek_row_id = %s.%s ", layer.table_name,
                    registration != nullptr ? registration->rowid_column : "");
    } else if (!log_fids) {
      // Row ids take two steps: the id finds the row in the registered table, and that row's
      // spatial column holds the fid. This already ties the business table to F<n>, so the join
      // below is left out for such logs.
      const TQ_REGINFO& r = *registration;
      sql += format(" ( LF_.vek_row_id = %s.%s.%s and %s.%s.%s = %s.fid)", r.owner, r.table_name,
                    r.rowid_column, r.owner, r.table_name, a, a);
    } else {
      sql += format(" LF_.vek_row_id = %s.fid ", a);
    }
  }
  // Ties each feature to its business row; without it every feature would be combined with every
  // row of the other tables.
  if (!sdo_column && (others || business) && (log == nullptr || log_fids)) {
    if (log != nullptr || where != nullptr) sql += " and ";
    // The generated source of a versioned table is addressed by the table name alone, while the
    // stored table keeps its owner in front.
    if (business_entry >= 0)
      sql += format(" %s.fid = %s.%s", a, layer.table_name, a);
    else
      sql += format(" %s.fid = %s.%s.%s", a, layer.owner, layer.table_name, a);
  }
  *out = std::move(sql);
  return TQ_SUCCESS;
}

int db_exec_get_envelope(DB_SESSION* session, const char* sql, TQ_ENVELOPE* envelope,
                         double* min_z, double* max_z) {
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 6;
  // The incoming envelope and Z values are the defaults, so callers must set them before the call,
  // usually with db_envelope_start and zeros.
  double v[6] = {envelope->minx, envelope->miny, envelope->maxx, envelope->maxy,
                 min_z != nullptr ? *min_z : 0.0, max_z != nullptr ? *max_z : 0.0};
  // Fetched values are kept apart from the defaults, so a NULL column cannot disturb the value it
  // should leave in place.
  double fetched[6] = {};
  int16_t ind[6] = {-1, -1, -1, -1, -1, -1};
  if (db_sda_prepare_stmt(&g.sda, sql) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
    const int code = db_map_dbms_error(session, error.ora_code);
    db_set_dbms_error(session, error);
    // A failed prepare reports only two codes: invalid SQL keeps its own, and everything else
    // becomes TQ_DBMS_ERROR. Errors of the execute below return their mapped code unchanged.
    session->xerr.error_code = code == TQ_INVALID_SQL ? code : TQ_DBMS_ERROR;
    return session->xerr.error_code;
  }
  for (int i = 0; i < 6; ++i) {
    if (db_sda_define_by_pos(&g.sda, i + 1, &fetched[i], 8, SQLT_FLT, &ind[i], nullptr,
                             nullptr) != 0) {
      S_fetch_failed(session, db_sda_get_error(&g.sda), "S_exec_get_envelope");
      return TQ_DBMS_ERROR;
    }
  }
  if (const int x = db_sda_execute(&g.sda, 1); x != 0 && x != DB_ORA_NULL_IN_AGGREGATE) {
    const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
    const int code = db_map_dbms_error(session, error.ora_code);
    // A query without a row is a success that leaves all defaults in place.
    if (code != TQ_FINISHED) {
      if (code != TQ_INVALID_SQL)
        TQS_print_debug(stderr, "S_exec_get_envelope() Fetch Error (%d)\n", error.ora_code);
      db_set_dbms_error(session, error);
      session->xerr.error_code = code;
      return code;
    }
  }
  for (int i = 0; i < 6; ++i) {
    // Decided per column: for features without Z the first four values are taken and the caller's
    // Z values stay.
    if (ind[i] != -1) v[i] = fetched[i];
  }
  *envelope = TQ_ENVELOPE{v[0], v[1], v[2], v[3]};
  if (min_z != nullptr) *min_z = v[4];
  if (max_z != nullptr) *max_z = v[5];
  return TQ_SUCCESS;
}

// Works on index cells and not on shapes, so the result is rounded outward to whole cells and can
// be larger than the exact extent. Each level is queried by itself because its cells differ in
// size; the levels are merged in system units and converted to coordinates once at the end.
int db_grid_get_envelope(DB_SESSION* session, const TQ_LAYERINFO& layer, TQ_ENVELOPE* envelope) {
  if (layer.coordref == nullptr) return TQ_NULL_ARGUMENT;
  char table[DB_NAME_SIZE] = {};
  db_spatial_index_table_name(session, nullptr, layer.layer_id, table, sizeof table);
  const std::string hint = format("/*+ INDEX(S%d S%d_IX1) */ ", layer.layer_id, layer.layer_id);
  int32_t grid[3] = {};
  if (int rc = db_spix_grid_to_system(&layer, grid); rc != 0) return rc;
  // The minima start at the top of the range and the maxima at the bottom, so the first level with
  // cells replaces them, also when its values are negative.
  double lo_x = 2147483647.0, lo_y = 2147483647.0, hi_x = -2147483648.0, hi_y = -2147483648.0;
  // The first level is always read, the second only with a size for it, and the third only if both
  // sizes are set. mask and cell turn the stored gx and gy of that level into system units.
  struct Level {
    bool used;
    std::string sql;
    int32_t mask;
    int32_t cell;
  } levels[3] = {
      {true,
       format("SELECT %s MIN(GX),MIN(GY),MAX(GX),MAX(GY) FROM %s WHERE gx < %d", hint.c_str(),
              table, kLevel2),
       16777215, grid[0]},
      {layer.grid_sizes[1] > 0.0,
       format("SELECT %s MIN(GX),MIN(GY),MAX(GX),MAX(GY) FROM %s WHERE gx >= %d and gx < %d",
              hint.c_str(), table, kLevel2, kLevel3),
       16777215, grid[1]},
      {layer.grid_sizes[1] > 0.0 && layer.grid_sizes[2] > 0.0,
       format("SELECT %s MIN(GX),MIN(GY),MAX(GX),MAX(GY) FROM %s WHERE gx >= %d ", hint.c_str(),
              table, kLevel3),
       33554431, grid[2]},
  };
  for (const Level& level : levels) {
    if (!level.used) continue;
    // Fresh start values per level: a level without cells leaves them as they are, and merging
    // them below then changes nothing.
    double mnx = 2147483647.0, mny = 2147483647.0, mxx = -2147483648.0, mxy = -2147483648.0;
    if (int rc = S_spix_get_envelope(session, level.sql.c_str(), level.mask, level.cell, &mnx,
                                     &mny, &mxx, &mxy);
        rc != 0)
      return rc;
    if (mnx < lo_x) lo_x = mnx;
    if (mny < lo_y) lo_y = mny;
    if (mxx > hi_x) hi_x = mxx;
    if (mxy > hi_y) hi_y = mxy;
  }
  const COORDREF* c = layer.coordref;
  TQ_ENVELOPE e{};
  // The conversion takes 32-bit system values, so the sums are clamped first; the upper edge of
  // the outermost cells can lie beyond that range.
  ZirValueToPlane(c->falsex, c->xyunits, c->xycround, c->xyhalfsu, S_clamp(lo_x), &e.minx);
  ZirValueToPlane(c->falsey, c->xyunits, c->xycround, c->xyhalfsu, S_clamp(lo_y), &e.miny);
  ZirValueToPlane(c->falsex, c->xyunits, c->xycround, c->xyhalfsu, S_clamp(hi_x), &e.maxx);
  ZirValueToPlane(c->falsey, c->xyunits, c->xycround, c->xyhalfsu, S_clamp(hi_y), &e.maxy);
  *envelope = e;
  return TQ_SUCCESS;
}

int db_envelope_to_system(const TQ_LAYERINFO& layer, const TQ_ENVELOPE& extent, ENVELOPE* out) {
  if (layer.coordref == nullptr) return TQ_NULL_ARGUMENT;
  ENVELOPE e{};
  // The result goes into a local first, so out keeps its content when the conversion fails.
  if (int rc = ZirEnvelopeToSystem(layer.coordref, &extent, &e); rc != 0)
    return TQS_map_shape_error_to_vek(rc);
  *out = e;
  return TQ_SUCCESS;
}

// There is no test for empty extents as in S_union, so out must already hold a real extent or
// start with its minima at the top and its maxima at the bottom of the range.
void db_envelope_widen(ENVELOPE* out, const ENVELOPE& e) {
  if (e.minx < out->minx) out->minx = e.minx;
  if (e.miny < out->miny) out->miny = e.miny;
  if (e.maxx > out->maxx) out->maxx = e.maxx;
  if (e.maxy > out->maxy) out->maxy = e.maxy;
}

// NORMALIZED layers: the extent of their geometry rows; Z range (0, 0).
bool S_normalized(DB_SESSION* session, const TQ_LAYERINFO& layer) {
  int32_t kind = 0;
  // A failed lookup counts as not normalized. The ordinary route then asks for the storage kind
  // again and reports that failure.
  return S_storage_kind(session, layer, &kind) == 0 && kind == DB_STORAGE_NORMALIZED;
}
void S_z_out(const double* z, double* min_z, double* max_z) {
  if (min_z != nullptr) *min_z = z[0];
  if (max_z != nullptr) *max_z = z[1];
}

extern "C" {

int DB_layer_calculate_envelope(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                const TQ_SQL_CONSTRUCT* construct, const DB_MV_QUERY_SPEC* spec,
                                int32_t use_grid, TQ_ENVELOPE* envelope, double* min_z,
                                double* max_z) {
  if (session == nullptr || layer == nullptr || envelope == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    if (S_normalized(session, *layer)) {
      double z[2] = {}, m[2] = {};
      // An empty construct stands for "no filter" when the caller passes none; the F<n> route, in
      // contrast, refuses a null construct.
      TQ_SQL_CONSTRUCT all{};
      const int rc = db_sdo_CalcLayerEnvelope(session, layer, construct != nullptr ? construct : &all,
                                              envelope, z, m);
      S_z_out(z, min_z, max_z);
      return rc;
    }
    // Oracle Spatial computes the extent of its own storage.
    int32_t kind = 0;
    // If the lookup fails, control goes on to S_calculate_envelope, which repeats it and returns
    // its error code.
    if (S_storage_kind(session, *layer, &kind) == 0) {
      if (kind == DB_STORAGE_SDO_COLUMN)
        return db_sqltype_calc_layer_envelope(session, layer, construct, envelope, min_z, max_z);
      if (kind == DB_STORAGE_SDO_OBJECT)
        return db_sqltype_get_layer_envp(session, layer, envelope, min_z, max_z);
    }
    // Only this route looks at spec and use_grid; the branches above do not pass them on.
    return S_calculate_envelope(session, *layer, construct, spec, use_grid, envelope, min_z,
                                max_z);
  });
}

int DB_layer_calculate_row_envelope(DB_STREAM* stream, const TQ_LAYERINFO* layer,
                                    const TQ_SQL_CONSTRUCT* construct, int32_t use_grid,
                                    TQ_ENVELOPE* envelope, double* min_z, double* max_z,
                                    const int32_t* key) {
  if (stream == nullptr || stream->session == nullptr || layer == nullptr || envelope == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // There is no branch by storage here: layers whose extent is not read from F<n> get
    // TQ_INVALID_LAYER_STORAGE from S_row_envelope.
    return S_row_envelope(stream, *layer, construct, use_grid, envelope, min_z, max_z, key);
  });
}

int DB_envelope_get_by_fids(DB_SESSION* session, const TQ_LAYERINFO* layer, int32_t count,
                            const int32_t* fids, const TQ_SQL_CONSTRUCT* construct,
                            TQ_ENVELOPE* envelope, double* min_z, double* max_z) {
  if (session == nullptr || layer == nullptr || envelope == nullptr ||
      (fids == nullptr && count > 0))
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // With no ids a normalized layer also goes on to S_by_fids, which refuses its storage kind.
    if (S_normalized(session, *layer) && count > 0) {
      double z[2] = {}, m[2] = {};
      TQ_SQL_CONSTRUCT all{};
      const int rc = db_sdo_GetEnvelopeByFids(session, layer, count, fids,
                                              construct != nullptr ? construct : &all, envelope, z, m);
      S_z_out(z, min_z, max_z);
      return rc;
    }
    return S_by_fids(session, *layer, count, fids, construct, envelope, min_z, max_z);
  });
}

int DB_envelope_get_by_logfile(DB_SESSION* session, const TQ_LAYERINFO* layer,
                               const TQ_LOGINFO* log, const TQ_SQL_CONSTRUCT* construct,
                               const DB_MV_QUERY_SPEC* spec, TQ_ENVELOPE* envelope,
                               double* min_z, double* max_z) {
  if (session == nullptr || layer == nullptr || envelope == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // A null log is left to S_by_logfile, which checks the storage kind first, so a normalized
    // layer gets the storage error there and the supported kinds get TQ_NULL_ARGUMENT.
    if (S_normalized(session, *layer) && log != nullptr) {
      double z[2] = {}, m[2] = {};
      TQ_SQL_CONSTRUCT all{};
      const int rc = db_sdo_GetEnvelopeByLogfile(session, layer, construct != nullptr ? construct : &all,
                                                 log, envelope, z, m);
      S_z_out(z, min_z, max_z);
      return rc;
    }
    return S_by_logfile(session, *layer, log, construct, spec, envelope, min_z, max_z);
  });
}

}  // extern "C"

// Raster rows of VEK_RAS_<n>: inserted, read, numbered and deleted. Deleting a raster takes
// its bands' tiles (visible and saved), their auxiliary objects and their rows with it, so
// that nothing of it is left for a reused band id to inherit.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::store;

namespace {

using vek::db::BindSet;
using vek::db::SdaGuard;
using namespace vek::db::raster;


// ORA-03114 (not connected) and ORA-01092 (instance terminated) mean that the session is gone, so
// S_insert reports them as a lost connection and not as a faulty statement.
bool S_connection_lost(const DB_SESSION* session) {
  const int32_t ora = last_ora(session);
  return ora == 3114 || ora == 1092;
}

// Inserts without looking for the id first. The unique constraint on raster_id decides, so two
// sessions inserting the same id cannot both succeed, and the loser gets TQ_RASTER_EXISTS.
// raster_flags is not named in the statement and therefore starts as NULL; the delete trigger on
// the user table sets it later.
int S_insert(DB_SESSION* session, const TQ_RASTERINFO& r) {
  const std::string sql = "INSERT INTO " + ras_table(session, r.raster_column_id) +
                          " (raster_id, description) VALUES (:raster_id,:description)";
  SdaGuard g(session);
  g.sda.bind_slots = 2;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) {
    if (S_connection_lost(session)) {
      session->xerr.error_code = TQ_DBMS_CONNECTION_LOST;
      return TQ_DBMS_CONNECTION_LOST;
    }
    TQS_print_debug(stderr, "DB_raster_def_insert OCI oparse error.\n");
    return rc;
  }
  BindSet b(&g.sda);
  b.integer(":raster_id", r.raster_id);
  b.text(":description", r.description, true);
  // One check covers both binds, so a failure of either stops the insert before it is executed.
  if (b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  if (db_sda_execute_stmt(&g.sda, 1, db_raster_exec_mode(session)) == 0) return TQ_SUCCESS;
  // This case has to be picked out before statement_failure, so that a duplicate id reaches the
  // caller as its own code and not as a general database error.
  if (last_ora(session) == DB_ORA_UNIQUE_VIOLATED) {
    session->xerr.error_code = TQ_RASTER_EXISTS;
    return TQ_RASTER_EXISTS;
  }
  return statement_failure(session, "DB_raster_insert_def() OCI Execute error");
}

// DELETE FROM table WHERE column IN (the ids) one id at a time, without commit.
int S_delete_where(DB_SESSION* session, const std::string& table, const char* column,
                   int32_t id) {
  // Table and column names cannot be bind variables in SQL, so they are joined into the text and
  // must come from this file's own calls. Only the id is bound; its address is that of the
  // parameter, which stays alive until the statement has run.
  const std::string sql = "DELETE FROM " + table + " WHERE " + column + " = :id";
  SdaGuard g(session);
  g.sda.bind_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (db_sda_bind_by_name(&g.sda, ":id", &id, 4, SQLT_INT, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// Rolls back and still returns the failure that led to it: the error record is copied before
// db_rollback, which runs on the same session and could overwrite it, and is put back afterwards.
// rc is passed through so that callers can return in one line.
int S_rollback_keeping(DB_SESSION* session, int rc) {
  const TQ_ERROR kept = session->xerr;
  db_rollback(session);
  session->xerr = kept;
  return rc;
}

// Deletes from the leaves up: tiles of every band, then auxiliary objects, then band rows, then
// the raster row. The band rows must go late because they are the only source of the band ids that
// the tile and auxiliary deletes need. A raster without bands skips both loops and goes straight
// to the last two deletes.
int S_delete(DB_SESSION* session, int32_t column_id, int32_t raster_id) {
  // The bands are read first: the deletes below commit, which would end an open listing.
  std::vector<TQ_RASBANDINFO> bands;
  TQ_RASBANDINFO band{};
  int rc = DB_rasterband_first(session, column_id, raster_id, &band);
  while (rc == 0) {
    bands.push_back(band);
    rc = DB_rasterband_next(session, column_id, &band);
  }
  // TQ_FINISHED is the normal end of the listing. Any other code means that the list may be
  // incomplete, and going on would leave tiles behind with no band row to find them by. Nothing
  // has been deleted yet, so no rollback is needed.
  if (rc != TQ_FINISHED) return rc;
  db_clear_xerr(session);
  for (const TQ_RASBANDINFO& b : bands) {
    if ((rc = delete_band_tiles(session, b)) != 0) return S_rollback_keeping(session, rc);
    TQ_RASBANDINFO saved = b;
    // Saved tiles lie in the block table under the negated band id: for band 12 the first call
    // removes the tiles of 12 and this one those of -12. The copy keeps the listed band unchanged
    // for the auxiliary delete below.
    saved.band_id = -b.band_id;
    if ((rc = delete_band_tiles(session, saved)) != 0) return S_rollback_keeping(session, rc);
  }
  const std::string aux = aux_table(session, column_id);
  for (const TQ_RASBANDINFO& b : bands) {
    if (S_delete_where(session, aux, "rasterband_id", b.band_id) != 0)
      return S_rollback_keeping(
          session, statement_failure(session, "DB_raster_def_delete Execute error"));
  }
  if (S_delete_where(session, bnd_table(session, column_id), "raster_id", raster_id) != 0 ||
      S_delete_where(session, ras_table(session, column_id), "raster_id", raster_id) != 0) {
    const int code = statement_failure(session, "DB_raster_def_delete Execute error");
    return code == TQ_DBMS_ERROR ? S_rollback_keeping(session, code) : code;
  }
  if (db_raster_commit(session) != 0) {
    db_set_dbms_error(session, db_get_oci_error(session));
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Reads one raster row, on the stream's connection when a stream is given, else on the session's.
// raster_column_id is set before the query, so it is filled even when the raster does not exist,
// while the id and description are written only after a successful fetch.
int S_get_info(DB_SESSION* session, DB_STREAM* stream, int32_t column_id, int32_t raster_id,
               TQ_RASTERINFO* out) {
  out->raster_column_id = column_id;
  const std::string sql = "SELECT raster_id, description FROM " + ras_table(session, column_id) +
                          " WHERE raster_id = :raster_id";
  SdaGuard g(session);
  g.sda.bind_slots = 1;
  g.sda.define_slots = 2;
  int rc = stream != nullptr ? db_stream_prepare_stmt(stream, &g.sda, sql.c_str())
                             : db_sda_prepare_stmt(&g.sda, sql.c_str());
  if (rc != 0) return rc;
  int32_t id = 0;
  char description[64] = {};
  int16_t indicator = 0;
  if (db_sda_bind_by_name(&g.sda, ":raster_id", &raster_id, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 2, description, sizeof description, SQLT_STR, &indicator,
                           nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&g.sda, 1);
  if (rc == DB_ORA_NO_DATA) return TQ_RASTER_NOEXIST;
  if (rc != 0) {
    TQS_print_debug(stderr, "db_raster_get_info OCI Execute/Fetch error (%d).\n",
                    last_ora(session));
    // The statement ran on the stream, so its error is recorded there; it is copied because
    // callers look for it in the session.
    if (stream != nullptr) db_stream_copy_xerr(session, stream);
    return TQ_DBMS_ERROR;
  }
  out->raster_id = id;
  // Indicator -1 is Oracle's mark for a NULL column, which becomes an empty description.
  store(out->description, sizeof out->description, indicator == -1 ? "" : description);
  return TQ_SUCCESS;
}

// MAX over an empty table still yields one row, holding NULL, so what *out gets for a column
// without rasters is decided by select_number and not by a missing row.
int S_max_id(DB_SESSION* session, int32_t column_id, int32_t* out) {
  const int rc =
      select_number(session, "SELECT MAX(raster_id) FROM " + ras_table(session, column_id), out);
  if (rc != 0)
    TQS_print_debug(stderr, "DB_raster_get_max_id(%d) OCI Exec/Fet Error(%d)\n", column_id,
                    last_ora(session));
  return rc;
}

}  // namespace

extern "C" {

int DB_raster_def_insert(DB_SESSION* session, const TQ_RASTERINFO* raster) {
  return entry(session, raster != nullptr, true, [&] { return S_insert(session, *raster); });
}

int DB_raster_def_delete(DB_SESSION* session, int32_t rastercolumn_id, int32_t raster_id) {
  return entry(session, true, true, [&] { return S_delete(session, rastercolumn_id, raster_id); });
}

int DB_raster_get_info_by_id(DB_SESSION* session, DB_STREAM* stream, int32_t rastercolumn_id,
                             int32_t raster_id, TQ_RASTERINFO* raster) {
  // Cleared before entry is called, so an error left on the stream by an earlier call cannot be
  // taken for one of this call, even if the arguments are refused.
  if (stream != nullptr) std::memset(&stream->xerr, 0, sizeof stream->xerr);
  return entry(session, raster != nullptr, true, [&] {
    return S_get_info(session, stream, rastercolumn_id, raster_id, raster);
  });
}

int DB_raster_get_max_id(DB_SESSION* session, int32_t rastercolumn_id, int32_t* max_id) {
  return entry(session, max_id != nullptr, true, [&] { return S_max_id(session, rastercolumn_id, max_id); });
}

}  // extern "C"

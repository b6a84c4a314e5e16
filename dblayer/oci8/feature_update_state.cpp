// Versioned edits of multiversioned tables: the features of removed versions (whether another
// version still uses one, and the delete of its rows) and the work block of a versioned update.
#include <cstdio>
#include <string>

#include "dblayer/oci8/db_instance.h"
#include "dblayer/oci8/db_names.h"
#include "dblayer/oci8/db_stream.h"
#include "dblayer/oci8/feature_edit.h"
#include "dblayer/oci8/sql_string.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

// Counts how many rows of a multiversioned table still use a feature and deletes a feature's own
// rows, so that a caller can keep a shape another version needs. Both steps work through one
// DB_FEATURE_USE: the first call prepares and binds its statements, later calls only change the
// bound feature id and execute again. The texts keep the tables of that first call, so
// db_feature_use_free has to come before the record serves another table or layer.
int S_is_shape_multiply_used(DB_STREAM* stream, const char* business, const char* adds,
                             const char* rowid_column, const char* column, int32_t fid,
                             DB_FEATURE_USE& use, int32_t* shared) {
  *shared = 0;
  DB_SDA* sda = &use.count_sda;
  bool prepared_now = false;
  if (use.count_prepared == 0) {
    db_sda_init(stream->session, sda);
    sda->bind_slots = 2;
    sda->define_slots = 1;
    // UNION ALL keeps every matching row of the business and adds tables. Feature 7 in one row of
    // each gives a count of 2.
    const std::string sql = format(
        "SELECT COUNT(*) FROM (SELECT %s,0 FROM %s WHERE %s = :feature_id UNION ALL SELECT "
        "%s,%s FROM %s WHERE %s = :feature_id2)",
        rowid_column, business, column, rowid_column, "VEK_STATE_ID", adds, column);
    int rc = db_sda_prepare_stmt(sda, sql.c_str());
    if (rc != 0) {
      TQS_print_debug(stderr, "S_is_shape_multiply_used() OCI oparse error (%d).\n",
                      db_sda_get_error(sda).ora_code);
    } else {
      // Both placeholders are bound to the same variable, so one assignment before the execute
      // sets the id for both halves of the union.
      rc = db_sda_bind_by_name(sda, ":feature_id", &use.count_fid, 4, SQLT_INT, nullptr, nullptr);
      if (rc == 0)
        rc = db_sda_bind_by_name(sda, ":feature_id2", &use.count_fid, 4, SQLT_INT, nullptr,
                                 nullptr);
      if (rc == 0)
        rc = db_sda_define_by_pos(sda, 1, &use.count, 4, SQLT_INT, nullptr, nullptr, nullptr);
    }
    if (rc != 0) {
      db_edit_record_error(stream, db_sda_get_error(sda));
      db_sda_free(sda);
      return TQ_DBMS_ERROR;
    }
    use.count_prepared = 1;
    prepared_now = true;
  }
  use.count_fid = fid;
  use.count = 0;
  const int rc = db_sda_execute_stmt(sda, 1, DB_EXEC_EXACT_FETCH);
  if (rc == DB_ORA_NO_DATA) return TQ_ROW_NOT_FOUND;
  if (rc != 0) {
    db_edit_record_error(stream, db_sda_get_error(sda));
    // Only a statement prepared in this call is dropped on failure; one that was prepared earlier
    // stays ready for the next feature.
    if (prepared_now) {
      db_sda_free(sda);
      use.count_prepared = 0;
    }
    return TQ_DBMS_ERROR;
  }
  // Zero rows means nobody uses the feature, which is reported apart from one user (shared is 0)
  // and two or more (shared is 1).
  if (use.count <= 0) return TQ_ROW_NOT_FOUND;
  *shared = use.count > 1 ? 1 : 0;
  return TQ_SUCCESS;
}

// Deletes from the feature table first and then from the spatial index table, both by the same
// bound id.
int S_delete_feature_rows(DB_STREAM* stream, const TQ_LAYERINFO& layer, int32_t fid,
                          DB_FEATURE_USE& use) {
  DB_SESSION* session = stream->session;
  if (use.delete_prepared == 0) {
    char feature[DB_NAME_SIZE] = {};
    char spix[DB_NAME_SIZE] = {};
    db_layer_feature_table_name(&layer, feature, sizeof feature, 1);
    db_spatial_index_table_name(session, stream, layer.layer_id, spix, sizeof spix);
    const std::string texts[2] = {format("DELETE FROM %s WHERE fid = :fid", feature),
                                  format("DELETE FROM %s WHERE sp_fid = :fid", spix)};
    DB_SDA* sdas[2] = {&use.feature_sda, &use.spix_sda};
    for (int i = 0; i < 2; ++i) {
      db_sda_init(session, sdas[i]);
      sdas[i]->bind_slots = 1;
      int rc = db_sda_prepare_stmt(sdas[i], texts[i].c_str());
      if (rc == 0)
        rc = db_sda_bind_by_name(sdas[i], ":fid", &use.delete_fid, 4, SQLT_INT, nullptr, nullptr);
      if (rc != 0) {
        db_edit_record_error(stream, db_sda_get_error(sdas[i]));
        db_sda_free(&use.feature_sda);
        db_sda_free(&use.spix_sda);
        return TQ_DBMS_ERROR;
      }
    }
    // Set only once both statements are bound, so a later call never meets half a pair.
    use.delete_prepared = 1;
  }
  use.delete_fid = fid;
  // A feature without points has no grid rows, nor has any feature of a load-only layer: only
  // a missing F<n> row means the feature was not there.
  for (DB_SDA* sda : {&use.feature_sda, &use.spix_sda}) {
    if (db_sda_execute(sda, 1) != 0) {
      db_edit_record_error(stream, db_sda_get_error(sda));
      return TQ_DBMS_ERROR;
    }
    // The row count is tested before the loop reaches the index table, so an unknown feature ends
    // here with no index delete run.
    if (sda == &use.feature_sda && db_sda_get_row_count(sda) <= 0) return TQ_ROW_NOT_FOUND;
  }
  return TQ_SUCCESS;
}

void db_feature_use_free(DB_FEATURE_USE& use) {
  for (DB_SDA* sda : {&use.count_sda, &use.feature_sda, &use.spix_sda}) db_sda_free(sda);
  // With the flags cleared, the next use prepares its statements afresh instead of executing freed
  // ones.
  use.count_prepared = 0;
  use.delete_prepared = 0;
}

void db_update_state_free(DB_STREAM* stream) {
  if (stream->edits != nullptr) stream->edits->versioned = nullptr;
}

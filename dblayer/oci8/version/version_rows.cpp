// Row operations on versioned tables: which state's version of a row a lineage sees, one
// delete entry, one adds row removed with its feature, the table flagged as modified by a
// state, indexes with their twins on the adds table, the versions of chosen rows copied from
// one state into another or removed again, and equivalences recorded and removed. Lists of
// row ids travel in working log files; nothing here commits.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/layer/layer_catalog.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "dblayer/oci8/registry/registry_log.h"
#include "dblayer/oci8/registry/registry_mvtable.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer.h"
#include "vek/db_log.h"
#include "vek/db_mvtable.h"
#include "vek/db_names.h"
#include "vek/db_registry.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

using vek::db::format;

// Bit 27, so the constant still fits a positive int32_t. A layer with this flag makes
// S_open_fid_logfile choose a log of table row ids instead of feature ids, and the column read
// into the log changes with it.
constexpr int32_t kSdoColumn = 0x8000000;

// The variable counts as set when it merely exists, even with an empty value. The environment is
// read again at each call, so S_copy_state_rows takes the answer once and uses it for both of its
// equivalence steps.
bool S_equivs() { return std::getenv("VEKEQUIVS") != nullptr; }
bool S_has(int32_t flags, int32_t bit) { return (flags & bit) != 0; }

int S_table_layer(DB_SESSION* session, const TQ_REGINFO& r, TQ_LAYERINFO** layer) {
  return db_mv_table_layer(session, r, layer);
}

// Deletes a working log file at the end of an operation; a failure only prints.
void S_drop_log(DB_SESSION* session, const char* name, bool fids = false) {
  // The deletion may overwrite the session's error record. Callers also come here while handling
  // an earlier failure, whose record must be the one they hand back, so it is set aside here and
  // put back at the end.
  const TQ_ERROR saved = session->xerr;
  if (DB_log_delete(session, name) != 0) {
    if (fids)
      TQS_print_debug(stderr, "Unable to delete working FID logfile %s.\n", name);
    else
      TQS_print_debug(stderr, "Unable to delete working logfile %s.\n", name);
  }
  session->xerr = saved;
}

// Rolls back after a failure, keeping the failure's error record.
int S_rollback(DB_SESSION* session, int rc) {
  // The rollback can replace xerr with its own outcome. The code is returned unchanged so that the
  // caller may return this call directly.
  const TQ_ERROR saved = session->xerr;
  db_rollback(session);
  session->xerr = saved;
  return rc;
}


// ---- Row state, delete entries, adds rows --------------------------------------------------

int S_row_state(DB_SESSION* session, const TQ_REGINFO& r, const char* lineage, int32_t row_id,
                int32_t* state_id, int32_t* fid) {
  // The version is looked for first in the business table, then in the adds table, and a row of
  // either counts when no delete entry of the lineage hides it. Example: row 12 was edited in
  // state 5, giving the adds row (5,12) and a delete entry (0,12) with DELETED_AT 5. Under lineage
  // 0,5 the base row is hidden and the answer is 5; under lineage 0 no entry applies and the
  // answer is 0.
  char column[DB_NAME_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &r, column); rc != 0) return rc;
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, r);
  std::string spatial;
  if (S_has(r.object_flags, TQ_REG_LAYER_TABLE)) {
    TQ_LAYERINFO* layer = nullptr;
    if (int rc = S_table_layer(session, r, &layer); rc != 0) return rc;
    spatial = layer->spatial_column;
  }
  // S and R only shorten the argument lists below: S is the state column, R the row-id column of
  // the deletes table.
  const char* S = "VEK_STATE_ID";
  const char* R = "VEK_DELETES_ROW_ID";
  // The delete entries made by states of the lineage. The lineage goes into the text as it stands,
  // so it must be a list of ids or a sub-select that is valid between the brackets of IN.
  const std::string live = format("(SELECT %s,%s FROM %s WHERE %s IN (%s)) d", R, S,
                                  t.deletes.c_str(), "DELETED_AT", lineage);
  // The outer join with the IS NULL test keeps the base row only if no entry matched it. The join
  // is on the row id alone, so an entry for another version of the same row hides the base row
  // too.
  const std::string base =
      spatial.empty()
          ? format("SELECT 0 FROM %s b,%s WHERE b.%s = %d AND b.%s = d.%s(+) AND d.%s IS NULL",
                   t.table.c_str(), live.c_str(), column, row_id, column, R, S)
          : format("SELECT 0,b.%s FROM %s b,%s WHERE b.%s = %d AND b.%s = d.%s(+) AND d.%s IS "
                   "NULL",
                   spatial.c_str(), t.table.c_str(), live.c_str(), column, row_id, column, R, S);
  // Here the join takes the state as well as the row id, because an entry hides one version: an
  // entry (5,12) leaves a version of row 12 made in state 8 visible.
  const std::string adds =
      spatial.empty()
          ? format("SELECT b.%s FROM %s b,%s WHERE b.%s = %d AND b.%s IN (%s) AND b.%s = d.%s(+) "
                   "AND b.%s = d.%s(+) AND d.%s IS NULL",
                   S, t.adds.c_str(), live.c_str(), column, row_id, S, lineage, S, S, column, R,
                   S)
          : format("SELECT b.%s,b.%s FROM %s b,%s WHERE b.%s = %d AND b.%s IN (%s) AND b.%s = "
                   "d.%s(+) AND b.%s = d.%s(+) AND d.%s IS NULL",
                   S, spatial.c_str(), t.adds.c_str(), live.c_str(), column, row_id, S, lineage,
                   S, S, column, R, S);
  // Order matters: a visible base row ends the search with state 0, and the adds table is then not
  // asked.
  for (const std::string* sql : {&base, &adds}) {
    vek::db::SdaGuard g(session);
    // Two slots are reserved in both cases; the second is defined only when the table has a layer
    // and the select list therefore has a second column.
    g.sda.define_slots = 2;
    int32_t state = 0, shape = 0;
    int16_t indicator = 0;
    if (int rc = db_sda_prepare_stmt(&g.sda, sql->c_str()); rc != 0) {
      TQS_print_debug(stderr, "DB_registered_table_get_row_verison_id OCI oparse error (%d).\n",
                      rc);
      return rc;
    }
    if (db_sda_define_by_pos(&g.sda, 1, &state, sizeof state, SQLT_INT, nullptr, nullptr,
                             nullptr) != 0 ||
        (!spatial.empty() && db_sda_define_by_pos(&g.sda, 2, &shape, sizeof shape, SQLT_INT,
                                                  &indicator, nullptr, nullptr) != 0)) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
    const int status = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL);
    // The outputs are written only on this path, so a failed or empty search leaves the caller's
    // values untouched. A fid of -1 stands for no shape, either because the table has no layer or
    // because the spatial column is null.
    if (status == 0) {
      *state_id = state;
      if (fid != nullptr) *fid = spatial.empty() ? -1 : indicator != 0 ? -1 : shape;
      return TQ_SUCCESS;
    }
    // Both codes mean that this statement found no row, which is no failure: the loop goes on with
    // the adds table. Other codes stop the search.
    if (status != DB_ORA_NO_DATA && status != 100) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  // The statements that found nothing may have left their own error in the record, so it is
  // cleared before the not-found code goes in.
  db_clear_xerr(session);
  session->xerr.error_code = TQ_ROW_NOT_FOUND;
  return TQ_ROW_NOT_FOUND;
}

// Records that the version of row_id made in state_id is deleted by the state deleted_at. Example:
// the entry (5,12,8) hides version 5 of row 12 from lineage 0,5,8, while lineage 0,5 still sees
// it, because S_row_state reads only entries whose DELETED_AT is in the lineage.
int S_insert_delete_row(DB_SESSION* session, const TQ_REGINFO& r, int32_t row_id,
                        int32_t state_id, int32_t deleted_at) {
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, r);
  const std::string sql =
      format("INSERT INTO %s (%s,%s,%s) VALUES (:d1,:d2,:d3)", t.deletes.c_str(), "VEK_STATE_ID",
             "VEK_DELETES_ROW_ID", "DELETED_AT");
  vek::db::SdaGuard g(session);
  g.sda.bind_slots = 3;
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) {
    TQS_print_debug(stderr, "DB_registered_table_insert_delete_row.\n");
    return TQ_DBMS_ERROR;
  }
  // The binds hold the addresses of this function's parameters, and the values are read at
  // execution. Bind and execute must therefore stay in the same call.
  if (db_sda_bind_by_name(&g.sda, ":d1", &state_id, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":d2", &row_id, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":d3", &deleted_at, 4, SQLT_INT, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  if (int ora = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL); ora != 0) {
    TQS_print_debug(stderr, "DB_registered_table_insert_delete_row OCI Execute error (%d).\n",
                    ora);
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Runs a finished text without binds and prints it when it fails. An error already in the
// session's record is kept; the Oracle code is stored only if the record is still empty. The
// caller gets TQ_DBMS_ERROR in either case.
int S_immediate(DB_SESSION* session, const std::string& sql) {
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_NORMAL);
  if (ora == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr, "%s\n", sql.c_str());
  if (session->xerr.error_code == 0) {
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = ora;
  }
  return TQ_DBMS_ERROR;
}

// Removes one version from the adds table and then, for a layer table, the feature it held,
// provided no other row still refers to that feature. A fid of -1, which S_row_state reports for a
// row without a shape, ends the work after the first delete.
int S_delete_adds_row(DB_SESSION* session, const TQ_REGINFO& r, int32_t layer_id,
                      int32_t row_id, int32_t state_id, int32_t fid) {
  char column[DB_NAME_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &r, column); rc != 0) return rc;
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, r);
  // This must come before the count below: the row being removed would otherwise count as a holder
  // of its own feature, and the feature would stay for good.
  if (int rc = S_immediate(session, format("DELETE FROM %s WHERE %s = %d AND %s = %d",
                                           t.adds.c_str(), column, row_id, "VEK_STATE_ID",
                                           state_id));
      rc != 0)
    return rc;
  if (!S_has(r.object_flags, TQ_REG_LAYER_TABLE) || fid == -1) return TQ_SUCCESS;
  TQ_LAYERINFO* layer = nullptr;
  if (int rc = DB_layer_get_info(session, nullptr, layer_id, &layer); rc != 0) return rc;
  const std::string spatial = layer->spatial_column;
  // Versions of a row can share one feature, so holders are counted over the business table and
  // the adds table together. UNION ALL keeps equal rows apart. Example: with fid 57 in the base
  // row and in the adds row just deleted, the count is 1 and the feature stays.
  const std::string count_sql = format(
      "SELECT COUNT(*) FROM (SELECT %s,0 FROM %s WHERE %s = %d UNION ALL SELECT %s,%s FROM %s "
      "WHERE %s = %d)",
      column, t.table.c_str(), spatial.c_str(), fid, column, "VEK_STATE_ID", t.adds.c_str(),
      spatial.c_str(), fid);
  int32_t count = 0;
  {
    vek::db::SdaGuard g(session);
    g.sda.define_slots = 1;
    if (int rc = db_sda_prepare_stmt(&g.sda, count_sql.c_str()); rc != 0) {
      TQS_print_debug(stderr, "DB_registered_table_delete_adds_row OCI oparse error (%d).\n", rc);
      return rc;
    }
    if (db_sda_define_by_pos(&g.sda, 1, &count, sizeof count, SQLT_INT, nullptr, nullptr,
                             nullptr) != 0) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
    const int status = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL);
    if (status == DB_ORA_NO_DATA || status == 100) {
      count = 0;
    } else if (status != 0) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  // Only a feature with no holder left goes on to the two deletes: its row in the feature table by
  // fid, then its entries in the spatial index table by sp_fid. If the second delete fails the
  // first has already run, and undoing it is left to the caller's rollback.
  if (count > 0) return TQ_SUCCESS;
  char features[DB_NAME_SIZE] = {}, index[DB_NAME_SIZE] = {};
  db_feature_table_name(session, nullptr, layer_id, features, sizeof features);
  db_spatial_index_table_name(session, nullptr, layer_id, index, sizeof index);
  if (int rc = S_immediate(session, format("DELETE FROM %s WHERE fid = %d", features, fid));
      rc != 0)
    return rc;
  return S_immediate(session, format("DELETE FROM %s WHERE sp_fid = %d", index, fid));
}

// ---- Mark modified -------------------------------------------------------------------------

// The session's prepared flag statement with the values its binds point at.
struct ModifiedStatement {
  // The descriptor is initialised here and released in the destructor, so an object whose prepare
  // or bind failed can simply be destroyed. Copying is forbidden because the binds point at the
  // fields of this very object.
  explicit ModifiedStatement(DB_SESSION* session) { db_sda_init(session, &sda); }
  ~ModifiedStatement() { db_sda_free(&sda); }
  ModifiedStatement(const ModifiedStatement&) = delete;
  ModifiedStatement& operator=(const ModifiedStatement&) = delete;
  DB_SDA sda;
  int32_t registration_id = 0;
  int32_t state_id = 0;
};

// Prepares the call once per session and afterwards only changes the two values. A null state is
// the request to release the prepared statement, and r is not looked at then.
int S_mark_modified(DB_SESSION* session, const TQ_REGINFO* r, const TQ_STATEINFO* state) {
  if (state == nullptr) {
    db_mark_modified_free(session);
    return TQ_SUCCESS;
  }
  auto* m = static_cast<ModifiedStatement*>(session->mark_modified);
  if (m == nullptr) {
    // The object lives on the heap because its address must outlast this call: the binds refer to
    // its fields. Until the release below, the unique_ptr frees it on each early return, so the
    // session does not get a half-prepared statement.
    auto made = std::make_unique<ModifiedStatement>(session);
    // Four slots for the four placeholders of the block: the two ids bound here, plus :sql_code
    // and :error_string, which are left to run_package_block.
    made->sda.bind_slots = 4;
    if (int rc = db_sda_prepare_stmt(
            &made->sda,
            "BEGIN vek.version_util.flag_mvtable_modified (:mvtable_id, :state_id); :sql_code := "
            "vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
            ":error_string := SQLERRM; END;");
        rc != 0)
      return rc;
    if (db_sda_bind_by_name(&made->sda, ":mvtable_id", &made->registration_id, 4, SQLT_INT,
                            nullptr, nullptr) != 0 ||
        db_sda_bind_by_name(&made->sda, ":state_id", &made->state_id, 4, SQLT_INT, nullptr,
                            nullptr) != 0) {
      db_set_dbms_error(session, db_sda_get_error(&made->sda));
      return TQ_DBMS_ERROR;
    }
    // Ownership passes to the session here; db_mark_modified_free is the counterpart that deletes
    // the object.
    m = made.release();
    session->mark_modified = m;
  }
  // Writing the fields is enough for a new call, since the binds hold their addresses. No new bind
  // or prepare is needed.
  m->registration_id = r->registration_id;
  m->state_id = state->state_id;
  return vek::db::run_package_block(session, &m->sda,
                                    "vek.version_util.flag_mvtable_modified");
}

// ---- Indexes -------------------------------------------------------------------------------

bool S_is_owner(DB_SESSION* session, const TQ_REGINFO& r) {
  // The names are compared without regard to case. The index functions use this to refuse anyone
  // but the table's owner before they change anything.
  char user[DB_NAME_SIZE] = {};
  DB_instance_get_current_user(session, user);
  return strcasecmp(user, r.owner) == 0;
}

// A missing or blank keyword falls back to the table's own configuration keyword. The result
// points into r or at the caller's text, so it must not outlive either.
const char* S_keyword(const TQ_REGINFO& r, const char* keyword) {
  return keyword == nullptr || db_sql_is_blank(keyword) != 0 ? r.config_keyword : keyword;
}

// Creation and dropping both derive the twin's name here, which is how S_drop_index finds the
// index that S_create_index made on the adds table without any stored link between the two.
std::string S_twin_name(const char* index_name) {
  char twin[DB_NAME_SIZE] = {};
  db_adds_index_name(index_name, twin, sizeof twin);
  return twin;
}

// A versioned table gets two indexes or none: one on the business table and a twin over the same
// columns on the adds table. A unique index is refused for it before the ownership test, so a
// caller who is not the owner sees TQ_MV_UNIQUE_INDEX first.
int S_create_index(DB_SESSION* session, const TQ_REGINFO& r, const char* columns, int32_t unique,
                   int32_t passed_on, const char* index_name, const char* keyword) {
  const bool versioned = S_has(r.object_flags, TQ_REG_MULTIVERSION);
  if (versioned && unique != 0) return TQ_MV_UNIQUE_INDEX;
  if (!S_is_owner(session, r)) return TQ_NO_PERMISSIONS;
  keyword = S_keyword(r, keyword);
  if (int rc = DB_table_create_index(session, r.table_name, columns, unique, passed_on,
                                     index_name, keyword, DB_TABLE_KIND_BUSINESS);
      rc != 0 || !versioned)
    return rc;
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, r);
  const std::string twin = S_twin_name(index_name);
  // The twin is passed 0 for unique. The same row can stand in the adds table once for each state
  // that changed it, so its key values may repeat there.
  if (int rc = DB_table_create_index(session, t.adds_bare.c_str(), columns, 0, passed_on,
                                     twin.c_str(), keyword, DB_TABLE_KIND_ADDS);
      rc != 0) {
    // Without its twin the business index must not stay, so it is dropped again. The drop's own
    // result is ignored, and the caller gets the error of the failed twin.
    const TQ_ERROR saved = session->xerr;
    DB_table_drop_index(session, nullptr, index_name);
    session->xerr = saved;
    return rc;
  }
  return TQ_SUCCESS;
}

// The business index goes first, and its failure leaves the twin in place. For a versioned table a
// twin that does not exist counts as success, so a table whose adds table lacks the index can
// still be cleaned up; the stale error is cleared from the record for that reason.
int S_drop_index(DB_SESSION* session, const TQ_REGINFO& r, const char* index_name) {
  if (!S_is_owner(session, r)) return TQ_NO_PERMISSIONS;
  if (int rc = DB_table_drop_index(session, nullptr, index_name); rc != 0) return rc;
  if (!S_has(r.object_flags, TQ_REG_MULTIVERSION)) return TQ_SUCCESS;
  const int rc = DB_table_drop_index(session, nullptr, S_twin_name(index_name).c_str());
  if (rc == TQ_INDEX_NOEXIST) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  return rc;
}

// The batch form of S_create_index. All twin definitions are prepared and all unique flags tested
// before the first index is made, so one unique entry in the list of a versioned table refuses the
// whole batch with nothing created.
int S_create_indexes(DB_SESSION* session, const TQ_REGINFO& r, int16_t count,
                     const TQ_INDEX_DEF* indexes, const char* keyword) {
  if (!S_is_owner(session, r)) return TQ_NO_PERMISSIONS;
  keyword = S_keyword(r, keyword);
  const bool versioned = S_has(r.object_flags, TQ_REG_MULTIVERSION);
  std::vector<TQ_INDEX_DEF> twins;
  if (versioned) {
    for (int16_t i = 0; i < count; ++i) {
      if (indexes[i].unique != 0) return TQ_MV_UNIQUE_INDEX;
      // The twin is a copy of the caller's definition with another name, so columns and remaining
      // settings agree. The caller's array is not changed.
      TQ_INDEX_DEF twin = indexes[i];
      twin.unique = 0;
      vek::db::store(twin.index_name, sizeof twin.index_name,
                     S_twin_name(indexes[i].index_name).c_str());
      twins.push_back(twin);
    }
  }
  if (int rc = DB_table_create_indexes(session, r.table_name, count, indexes, keyword,
                                       DB_TABLE_KIND_BUSINESS);
      rc != 0 || !versioned)
    return rc;
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, r);
  if (int rc = DB_table_create_indexes(session, t.adds_bare.c_str(), count, twins.data(),
                                       keyword, DB_TABLE_KIND_ADDS);
      rc != 0) {
    const TQ_ERROR saved = session->xerr;
    // The whole business batch was created by the time the adds batch fails, so the loop drops all
    // count indexes. Results are ignored and the first error is restored afterwards.
    for (int16_t i = 0; i < count; ++i)
      db_sda_execute_immediate(session, format(" DROP INDEX %s", indexes[i].index_name).c_str(),
                               0, DB_EXEC_DDL);
    session->xerr = saved;
    return rc;
  }
  return TQ_SUCCESS;
}

// ---- Copy state rows, restore rows, equivalences -------------------------------------------

// A kind-3 query of the lineage's versions of the table: VEK_STATE_ID and the row-id column
// (or the given columns), under alias, restricted to the log file's ids when log is given.
int S_rows_query(DB_SESSION* session, const TQ_REGINFO& r, int32_t state, const char* lineage,
                 const std::vector<std::string>& columns, const std::string& alias,
                 TQ_LOGINFO* log, std::string& out) {
  // The 3 is the query kind and the 0 after state is the difference state, which this kind has no
  // use for here. The text in out comes with its alias, so callers can place it directly after
  // FROM.
  return db_mv_rows_query(session, r, 3, state, 0, lineage, columns, alias, log, out);
}

// The working log of the table's feature ids that the versions of state among the logged
// rows hold (the restriction of copy_state_rows and restore_rows), filled and closed.
int S_fid_log_of_rows(DB_SESSION* session, const TQ_REGINFO& r, const DB_MV_TABLE_NAMES& t,
                      const char* rowid, int32_t state, int32_t data_id, TQ_LOGINFO& fids) {
  int32_t descriptor = 0;
  // The log is opened against the adds table, since the shapes wanted are those of the state's own
  // versions there.
  if (int rc = S_open_fid_logfile(session, &r, t.adds.c_str(), &fids, &descriptor); rc != 0)
    return rc;
  // The column must agree with the kind of log S_open_fid_logfile chose: feature ids come from the
  // spatial column, row ids from the registration's row-id column.
  const char* column =
      (fids.flags & TQ_LOG_LAYER_FIDS) != 0 ? fids.target_column : fids.registration.rowid_column;
  // The log is limited to versions made in this state, with a value in the chosen column, whose
  // row ids are in the log data_id. Rows without a shape hold no feature that could become an
  // orphan.
  const std::string where = format(
      "%s = %d AND %s IS NOT NULL AND %s IN (SELECT vek_row_id FROM   vek_logfile_data WHERE  "
      "logfile_data_id = %d)",
      "VEK_STATE_ID", state, column, rowid, data_id);
  int rc = db_log_add_ids_by_query(session, descriptor, column, nullptr, where.c_str());
  // The log is closed even when filling it failed; the error code of the filling takes precedence
  // over that of the closing.
  const int closed = DB_log_close(session, descriptor);
  return rc != 0 ? rc : closed;
}

// Makes the target state hold, for the given rows, the versions the source lineage sees. The ids
// are fixed first in a log, then the target's own versions are removed, what its lineage still
// sees is marked deleted, and the source versions are inserted under the target's id. The numbered
// steps depend on this order. Ids the source lineage does not see drop out in step 3 and are left
// alone in the target.
int S_copy_state_rows(DB_SESSION* session, const TQ_REGINFO& r, int32_t source_state,
                      const char* source_lineage, int32_t target_state,
                      const char* target_lineage, const int32_t* row_ids, int32_t count) {
  char rowid[DB_NAME_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &r, rowid); rc != 0) return rc;
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, r);
  const std::string alias = r.table_name;
  // 1-3: the ids the source lineage sees, in a second working log file.
  TQ_LOGINFO first{};
  // On failure this helper has already removed its own log, so a plain return is enough here.
  if (int rc = S_make_row_id_logfile(session, &r, row_ids, count, &first); rc != 0) return rc;
  TQ_LOGINFO second{};
  if (int rc = DB_log_make_name(session, second.name); rc != 0) return rc;
  vek::db::store(second.target_table, sizeof second.target_table, r.table_name);
  second.registration_id = r.registration_id;
  second.flags = TQ_LOG_TABLE_ROWIDS;
  second.registration = r;
  int32_t descriptor = 0;
  if (int rc = DB_log_open(session, &second, 1, &descriptor); rc != 0) {
    S_drop_log(session, first.name);
    return rc;
  }
  std::string source_query;
  // The restriction to the first log reduces the caller's ids to those with a visible version in
  // the source. This text refers to the first log, which is why it has to be exchanged in step 11.
  int rc = S_rows_query(session, r, source_state, source_lineage, {"VEK_STATE_ID", rowid}, alias,
                        &first, source_query);
  // The generated text carries hints, which the log-file writer's check of outside texts
  // refuses: the same insert runs here.
  if (rc == 0)
    rc = S_execute_dmlsql(
        session,
        format("INSERT INTO vek_logfile_data (logfile_data_id, vek_row_id) SELECT %d, %s.%s FROM "
               "%s",
               second.logfile_data_id, alias.c_str(), rowid, source_query.c_str())
            .c_str(),
        DB_EXEC_NORMAL, "Error when adding the rows seen to the working logfile.");
  // Closing comes before the error test so that the descriptor is released on both paths; a close
  // failure counts only when the insert succeeded.
  const int closed = DB_log_close(session, descriptor);
  if (rc == 0) rc = closed;
  S_drop_log(session, first.name);
  if (rc != 0) {
    S_drop_log(session, second.name);
    return rc;
  }
  // Read after DB_log_open, because this function does not set the id itself: the structure
  // started out zeroed.
  const int32_t data = second.logfile_data_id;
  const bool layer = S_has(r.object_flags, TQ_REG_LAYER_TABLE);
  TQ_LOGINFO fids{};
  bool fid_log = false;
  // From here a failure rolls back and deletes the working logs.
  const auto fail = [&](int code) {
    // The error record is saved a second time after the rollback because the log deletions that
    // follow may overwrite it. The feature log is deleted only while fid_log says it is in use.
    S_rollback(session, code);
    const TQ_ERROR saved = session->xerr;
    DB_log_delete(session, second.name);
    if (fid_log) DB_log_delete(session, fids.name);
    session->xerr = saved;
    return code;
  };
  if (layer) {
    // Set before the call so that fail also deletes a log that was opened but could not be filled.
    // The features must be collected now, since step 5 removes the rows that name them.
    fid_log = true;
    if (int code = S_fid_log_of_rows(session, r, t, rowid, target_state, data, fids); code != 0)
      return fail(code);
  }
  // 5: the target's own versions of the rows go. A failure here changed nothing.
  if (int code = S_execute_dmlsql(
          session,
          format("DELETE FROM %s WHERE  %s = %d AND %s IN (SELECT l.vek_row_id FROM   "
                 "vek_logfile_data l WHERE  l.logfile_data_id = %d)",
                 t.adds.c_str(), "VEK_STATE_ID", target_state, rowid, data)
              .c_str(),
          DB_EXEC_NORMAL, "Error when deleting new rows before copy between states.");
      code != 0) {
    S_drop_log(session, second.name);
    return code;
  }
  // 6: features the removed versions held and nothing holds any more.
  if (layer) {
    TQ_LAYERINFO* info = nullptr;
    int code = S_table_layer(session, r, &info);
    // Runs after the delete of step 5, so the removed versions no longer count as holders of their
    // features. The log supplies the candidates.
    if (code == 0) code = db_layer_delete_orphan_shapes(session, info, r.registration_id, &fids);
    if (code != 0) return fail(code);
    // Cleared before the drop so that a later failure does not try to delete this log a second
    // time.
    fid_log = false;
    S_drop_log(session, fids.name, true);
  }
  const bool equivs = S_equivs();
  if (equivs) {
    // Entries are removed in both directions, those with the target as the state and those with it
    // as the equivalent state. They described the versions just removed, and step 11 writes new
    // ones for the copies.
    if (int code = S_execute_dmlsql(
            session,
            format("DELETE FROM %s WHERE (%s = %d OR %s = %d) AND %s IN (SELECT vek_row_id FROM   "
                   "vek_logfile_data WHERE  logfile_data_id = %d)",
                   t.equivalence.c_str(), "VEK_STATE_ID", target_state, "EQUIVALENCE_STATE_ID",
                   target_state, "VEK_ROW_ID", data)
                .c_str(),
            DB_EXEC_NORMAL, "Error when deleting equivalence rows before copy between states.");
        code != 0)
      return fail(code);
  }
  // 8: every version the target lineage sees of the rows is deleted by the target state.
  std::string target_query;
  // Restricted to the second log, so that only ids with a source version get delete entries. A row
  // the source does not see would otherwise vanish from the target with nothing put in its place.
  if (int code = S_rows_query(session, r, target_state, target_lineage, {"VEK_STATE_ID", rowid},
                              alias, &second, target_query);
      code != 0)
    return fail(code);
  const char* T = alias.c_str();
  // This must stand between the delete of step 5 and the insert of step 9. Earlier, the target's
  // old versions would get entries too; later, the fresh copies would be marked deleted by their
  // own state. Example: with target 9 and row 12 seen at state 3, the entry is (3,12,9).
  if (int code = S_execute_dmlsql(
          session,
          format("INSERT INTO %s SELECT /*+  */ %s.%s,%s.%s,%d FROM %s", t.deletes.c_str(), T,
                 "VEK_STATE_ID", T, rowid, target_state, target_query.c_str())
              .c_str(),
          DB_EXEC_NORMAL, "Error when adding delete entries for copy between states.");
      code != 0)
    return fail(code);
  // 9: the source versions become the target's.
  std::vector<std::string> names;
  std::string long_raw;
  bool nullable = true;
  // Besides finding a LONG RAW column and whether it may be null, this call fills names with the
  // columns of the adds table. The insert below gives no column list, so the select list must keep
  // exactly that order.
  if (int code = db_mv_long_raw_column(session, t.adds, long_raw, nullable, &names); code != 0)
    return fail(code);
  std::vector<std::string> list;
  // The state column becomes the target's id as a literal, so for target 9 the copied row carries
  // 9 whatever state the source version had. A LONG RAW column gets a placeholder, since Oracle
  // does not allow such a column in INSERT ... SELECT: NULL where permitted, otherwise a single
  // byte that satisfies NOT NULL until step 10.
  for (const std::string& n : names) {
    if (strcasecmp(n.c_str(), "VEK_STATE_ID") == 0)
      list.push_back(std::to_string(target_state));
    else if (!long_raw.empty() && n == long_raw)
      list.emplace_back(nullable ? "NULL" : "HEXTORAW('00')");
    else
      list.push_back(n);
  }
  std::string copy_query;
  if (int code = S_rows_query(session, r, source_state, source_lineage, list, alias, &second,
                              copy_query);
      code != 0)
    return fail(code);
  if (int code = S_execute_dmlsql(session,
                                  format("INSERT INTO %s SELECT /*+  */ %s.* FROM   %s",
                                         t.adds.c_str(), T, copy_query.c_str())
                                      .c_str(),
                                  DB_EXEC_NORMAL, "Error when copying rows between states.");
      code != 0)
    return fail(code);
  // 10: LONG RAW values row by row.
  if (!long_raw.empty()) {
    std::string value_query;
    // The value is selected together with the row id, which tells the update below which copy it
    // belongs to.
    if (int code = S_rows_query(session, r, source_state, source_lineage, {long_raw, rowid},
                                alias, &second, value_query);
        code != 0)
      return fail(code);
    const int code = db_mv_copy_long_raw(
        session,
        format("SELECT %s.%s,%s.%s FROM  %s", T, long_raw.c_str(), T, rowid, value_query.c_str()),
        [&](int32_t id) {
          // The state is part of the condition because other states may hold versions of the same
          // row id in the adds table; only the target's copy may receive the value.
          return format("UPDATE %s SET %s = :1 WHERE %s = %d AND %s = %d", t.adds.c_str(),
                        long_raw.c_str(), rowid, id, "VEK_STATE_ID", target_state);
        });
    if (code != 0) return fail(code);
  }
  // 11: equivalences. The first and third inserts read the source versions of the ids of
  // the second log file (the first log file is gone by now).
  if (equivs) {
    const char* E = t.equivalence.c_str();
    // Example with source version (5,12), target 9 and columns state, row, equivalent state. The
    // first insert turns an entry (5,12,3) into (9,12,3). The second turns (2,12,5) into (2,12,9),
    // unless a delete entry of the source lineage names a version of the row at state 5 or later.
    // The third adds (5,12,9), and the fourth adds (9,12,5) when the target lineage sees the copy.
    const std::string statements[] = {
        format("INSERT INTO %s SELECT /*+  */ %d,e.%s,e.%s FROM   %s e,%s WHERE  e.%s = %s.%s "
               "AND e.%s = %s.%s",
               E, target_state, "VEK_ROW_ID", "EQUIVALENCE_STATE_ID", E, source_query.c_str(),
               "VEK_STATE_ID", T, "VEK_STATE_ID", "VEK_ROW_ID", T, rowid),
        format("INSERT INTO %s SELECT /*+  */ DISTINCT e.%s,e.%s,%d FROM   %s e,vek_logfile_data "
               "l,(SELECT %s,%s FROM   %s WHERE  %s IN (%s)) d WHERE  e.%s = l.vek_row_id AND "
               "l.logfile_data_id = %d AND e.%s NOT IN (%d,%d) AND e.%s IN (%s) AND e.%s = "
               "d.%s(+) AND e.%s <= d.%s(+) AND d.%s IS NULL",
               E, "VEK_STATE_ID", "VEK_ROW_ID", target_state, E, "VEK_DELETES_ROW_ID",
               "VEK_STATE_ID", t.deletes.c_str(), "DELETED_AT", source_lineage, "VEK_ROW_ID",
               data, "VEK_STATE_ID", source_state, target_state, "EQUIVALENCE_STATE_ID",
               source_lineage, "VEK_ROW_ID", "VEK_DELETES_ROW_ID", "EQUIVALENCE_STATE_ID",
               "VEK_STATE_ID", "VEK_STATE_ID"),
        format("INSERT INTO %s SELECT /*+  */ %s.%s,%s.%s,%d FROM  %s", E, T, "VEK_STATE_ID", T,
               rowid, target_state, source_query.c_str()),
        format("INSERT INTO %s SELECT /*+  */ %s.%s,%s.%s,%d FROM   %s", E, T, "VEK_STATE_ID", T,
               rowid, source_state, target_query.c_str())};
    static const char* const kMessages[] = {
        "Error when copying from->to equivalence entries.",
        "Error when copying to->from equivalence entries.",
        "Error when adding from->to equivalence for copy between states.",
        "Error when adding to->from equivalence entries for copy between states."};
    // The source query of step 3 read the first log file: the same versions from the second.
    std::string second_source;
    // Asks for the same columns, state and lineage as source_query and differs in the log file
    // alone, so one text can take the other's place.
    if (int code = S_rows_query(session, r, source_state, source_lineage,
                                {"VEK_STATE_ID", rowid}, alias, &second, second_source);
        code != 0)
      return fail(code);
    for (std::size_t i = 0; i < 4; ++i) {
      std::string sql = statements[i];
      // Only the first and third texts contain source_query. The second joins the log by its id
      // and the fourth is built on target_query, which already reads the second log.
      if (i == 0 || i == 2) {
        // The query was inserted into the statement unchanged, so it can be found as a whole and
        // replaced in one piece.
        const std::size_t at = sql.find(source_query);
        if (at != std::string::npos) sql.replace(at, source_query.size(), second_source);
      }
      if (int code = S_execute_dmlsql(session, sql.c_str(), DB_EXEC_NORMAL, kMessages[i]);
          code != 0)
        return fail(code);
    }
  }
  S_drop_log(session, second.name);
  return TQ_SUCCESS;
}

// Takes back what one state did to the given rows: its versions leave the adds table and the
// entries it made leave the deletes table, so the earlier versions become visible again. Example:
// state 5 edited row 12, leaving (5,12) in adds and (0,12,5) in deletes; with both gone, lineage
// 0,5 sees the base row once more.
int S_restore_rows(DB_SESSION* session, const TQ_REGINFO& r, int32_t state,
                   const int32_t* row_ids, int32_t count) {
  char rowid[DB_NAME_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &r, rowid); rc != 0) return rc;
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, r);
  TQ_LOGINFO log{};
  if (int rc = S_make_row_id_logfile(session, &r, row_ids, count, &log); rc != 0) return rc;
  const int32_t data = log.logfile_data_id;
  TQ_LOGINFO fids{};
  bool fid_log = false;
  // The first equivalence delete and the creation of the log do not use this, as nothing has been
  // changed by then; the later steps do.
  const auto fail = [&](int code) {
    S_rollback(session, code);
    const TQ_ERROR saved = session->xerr;
    DB_log_delete(session, log.name);
    if (fid_log) DB_log_delete(session, fids.name);
    session->xerr = saved;
    return code;
  };
  // Shared by the statements that restrict a row-id column to the caller's ids. With an empty list
  // the log is empty too and these statements match nothing.
  const std::string in_log =
      format("IN (SELECT vek_row_id FROM   vek_logfile_data WHERE  logfile_data_id = %d)", data);
  if (S_equivs()) {
    // The join with the adds table limits this to rows of which the state holds a version. It
    // therefore has to run before those versions are deleted below; afterwards it would find
    // nothing and the entries pointing at this state would stay.
    if (int code = S_execute_dmlsql(
            session,
            format("DELETE FROM %s WHERE  %s = %d AND %s IN (SELECT l.vek_row_id FROM   "
                   "vek_logfile_data l,%s a WHERE  l.vek_row_id = a.%s AND l.logfile_data_id = "
                   "%d AND a.%s = %d)",
                   t.equivalence.c_str(), "EQUIVALENCE_STATE_ID", state, "VEK_ROW_ID",
                   t.adds.c_str(), rowid, data, "VEK_STATE_ID", state)
                .c_str(),
            DB_EXEC_NORMAL, "Error when removing reverse rows from the equivalence table.");
        code != 0) {
      // Nothing has been changed yet when this first statement fails, so dropping the log is
      // enough and no rollback is made.
      S_drop_log(session, log.name);
      return code;
    }
    if (int code = S_execute_dmlsql(
            session,
            format("DELETE FROM %s WHERE  %s = %d AND %s %s", t.equivalence.c_str(),
                   "VEK_STATE_ID", state, "VEK_ROW_ID", in_log.c_str())
                .c_str(),
            DB_EXEC_NORMAL, "Error when removing forward rows from the equivalence table.");
        code != 0)
      return fail(code);
  }
  const bool layer = S_has(r.object_flags, TQ_REG_LAYER_TABLE);
  if (layer) {
    // The features are collected while the state's versions still exist, because the next
    // statement removes the rows that name them. As in the copy, the flag is set first so that
    // fail cleans up a partly made log.
    fid_log = true;
    if (int code = S_fid_log_of_rows(session, r, t, rowid, state, data, fids); code != 0)
      return fail(code);
  }
  if (int code = S_execute_dmlsql(session,
                                  format("DELETE FROM %s WHERE  %s = %d AND %s %s",
                                         t.adds.c_str(), "VEK_STATE_ID", state, rowid,
                                         in_log.c_str())
                                      .c_str(),
                                  DB_EXEC_NORMAL, "Error when removing rows from the adds table");
      code != 0)
    return fail(code);
  // The condition is on the deleting state, not on the state of the deleted version: entries that
  // other states made for the same rows remain. Rows the state deleted without adding a version
  // are restored by this statement alone.
  if (int code = S_execute_dmlsql(
          session,
          format("DELETE FROM %s WHERE  %s = %d AND %s %s", t.deletes.c_str(), "DELETED_AT",
                 state, "VEK_DELETES_ROW_ID", in_log.c_str())
              .c_str(),
          DB_EXEC_NORMAL, "Error when removing rows from the deletes table");
      code != 0)
    return fail(code);
  if (layer) {
    TQ_LAYERINFO* info = nullptr;
    int code = S_table_layer(session, r, &info);
    // Called once the adds rows are gone, so that features held by nothing else can be recognised
    // as orphans.
    if (code == 0) code = db_layer_delete_orphan_shapes(session, info, r.registration_id, &fids);
    if (code != 0) return fail(code);
    fid_log = false;
    S_drop_log(session, fids.name, true);
  }
  S_drop_log(session, log.name);
  return TQ_SUCCESS;
}

// Adds or removes entries saying that the version of a row seen from one state is equivalent to
// another state, for the listed rows. With both set, the same is done with the two sides
// exchanged. When VEKEQUIVS is not set the call succeeds without touching the tables or making a
// log.
int S_equivalence(DB_SESSION* session, const TQ_REGINFO& r, int32_t state1,
                  const char* lineage1, int32_t state2, const char* lineage2,
                  const int32_t* row_ids, int32_t count, int32_t both, bool add) {
  if (!S_equivs()) return TQ_SUCCESS;
  char rowid[DB_NAME_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &r, rowid); rc != 0) return rc;
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, r);
  TQ_LOGINFO log{};
  if (int rc = S_make_row_id_logfile(session, &r, row_ids, count, &log); rc != 0) return rc;
  const auto fail = [&](int code) {
    S_rollback(session, code);
    const TQ_ERROR saved = session->xerr;
    DB_log_delete(session, log.name);
    session->xerr = saved;
    return code;
  };
  // The alias is built from the registration id, for example V__12 for id 12, and qualifies the
  // columns of the generated sub-select in the statements below.
  const std::string alias = format("V__%d", r.registration_id);
  const char* V = alias.c_str();
  const char* E = t.equivalence.c_str();
  // One direction of the work: the state and lineage whose visible versions are read, and the
  // other state that is written or matched as the equivalent one.
  struct Pass {
    int32_t state;
    const char* lineage;
    int32_t other;
    const char* message;
  };
  std::vector<Pass> passes = {
      {state1, lineage1, state2,
       add ? "Error when adding equivalency entries." : "Error when deleting equivalency entries."}};
  if (both != 0)
    passes.push_back({state2, lineage2, state1,
                      add ? "Error when adding inverse equivalency entries."
                          : "Error when deleting inverse equivalency entries."});
  for (const Pass& p : passes) {
    std::string query;
    // No log is passed to the generator; the restriction to the caller's rows is made by the join
    // with vek_logfile_data in the statement itself.
    if (int code = S_rows_query(session, r, p.state, p.lineage, {"VEK_STATE_ID", rowid}, alias,
                                nullptr, query);
        code != 0)
      return fail(code);
    // Example: state 7 sees row 12 at version 5 and the other state is 9. Adding writes (5,12,9),
    // so the entry names the state that made the version, not the state asked about. Deleting
    // looks up the same pair (5,12) and removes it only where the equivalent state is 9.
    const std::string sql =
        add ? format("INSERT INTO %s SELECT %s.%s,%s.%s,%d FROM   vek_logfile_data l,%s WHERE  "
                     "%s.%s = l.vek_row_id AND l.logfile_data_id = %d",
                     E, V, "VEK_STATE_ID", V, rowid, p.other, query.c_str(), V, rowid,
                     log.logfile_data_id)
            : format("DELETE FROM %s WHERE  (%s,%s) IN (SELECT %s.%s,%s.%s FROM   "
                     "vek_logfile_data l,%s WHERE  %s.%s = l.vek_row_id AND l.logfile_data_id = "
                     "%d) AND %s = %d",
                     E, "VEK_STATE_ID", "VEK_ROW_ID", V, "VEK_STATE_ID", V, rowid, query.c_str(),
                     V, rowid, log.logfile_data_id, "EQUIVALENCE_STATE_ID", p.other);
    // A failure in the second direction also rolls back the first, so the two are not left half
    // recorded.
    if (int code = S_execute_dmlsql(session, sql.c_str(), DB_EXEC_NORMAL, p.message); code != 0)
      return fail(code);
  }
  S_drop_log(session, log.name);
  return TQ_SUCCESS;
}

// The common body of the two exported functions below, which differ in the add flag alone. The
// lineages must both be given, even when both is 0 and the second one is not read.
int S_equivalence_entry(DB_SESSION* session, const TQ_REGINFO* reginfo, int32_t state1,
                        const char* lineage1, int32_t state2, const char* lineage2,
                        const int32_t* row_ids, int32_t count, int32_t both, bool add) {
  return vek::db::session_entry(
      session, reginfo != nullptr && lineage1 != nullptr && lineage2 != nullptr, [&] {
        return S_equivalence(session, *reginfo, state1, lineage1, state2, lineage2, row_ids,
                             count, both, add);
      });
}

}  // namespace

// Runs a PL/SQL block with one integer besides :sql_code and :error_string, hence three slots. The
// value is bound in place: with out set it is zeroed first and receives the result, otherwise it
// supplies the input. It must stay valid until the call returns.
int db_run_integer_block(DB_SESSION* session, const char* block, const char* name,
                         int32_t* value, bool out, const char* procedure) {
  vek::db::SdaGuard g(session);
  g.sda.bind_slots = 3;
  if (int rc = db_sda_prepare_stmt(&g.sda, block); rc != 0) return rc;
  if (out) *value = 0;
  if (db_sda_bind_by_name(&g.sda, name, value, 4, SQLT_INT, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return vek::db::run_package_block(session, &g.sda, procedure);
}

// ---- Shared with the folds and state removal -----------------------------------------------

int S_make_row_id_logfile(DB_SESSION* session, const TQ_REGINFO* reginfo, const int32_t* row_ids,
                          int32_t count, TQ_LOGINFO* log) {
  *log = TQ_LOGINFO{};
  // The log goes back to the caller closed and filled, and the caller deletes it by log->name when
  // done. After a failure no log remains, so the caller has nothing to clean up.
  if (int rc = DB_log_make_name(session, log->name); rc != 0) return rc;
  const DB_MV_TABLE_NAMES t = db_mv_table_names(session, *reginfo);
  vek::db::store(log->target_table, sizeof log->target_table, t.table.c_str());
  log->registration_id = reginfo->registration_id;
  log->flags = TQ_LOG_TABLE_ROWIDS;
  log->registration = *reginfo;
  int32_t descriptor = 0;
  if (int rc = DB_log_open(session, log, 1, &descriptor); rc != 0) {
    S_drop_log(session, log->name);
    return rc;
  }
  // A count of 0 or less gives an empty log and success; row_ids is not read then and may be null.
  int rc = count > 0 ? DB_log_add_id_list(session, descriptor, row_ids, count) : 0;
  const int closed = DB_log_close(session, descriptor);
  if (rc == 0) rc = closed;
  // By now the log exists in the database, so it is deleted here. The error record kept is that of
  // the filling or closing, not that of the deletion.
  if (rc != 0) {
    const TQ_ERROR saved = session->xerr;
    DB_log_delete(session, log->name);
    session->xerr = saved;
  }
  return rc;
}

// Opens, but does not fill, a log for the features of a layer table. The caller must close the
// descriptor and delete the log. A layer with the kSdoColumn flag gets a log of row ids, other
// layers one of feature ids; whoever fills it has to test log->flags and pick the column to match.
int S_open_fid_logfile(DB_SESSION* session, const TQ_REGINFO* reginfo, const char* adds_table,
                       TQ_LOGINFO* log, int32_t* descriptor) {
  *log = TQ_LOGINFO{};
  TQ_LAYERINFO* layer = nullptr;
  if (int rc = S_table_layer(session, *reginfo, &layer); rc != 0) return rc;
  if (int rc = DB_log_make_name(session, log->name); rc != 0) return rc;
  vek::db::store(log->target_table, sizeof log->target_table, adds_table);
  vek::db::store(log->target_column, sizeof log->target_column, layer->spatial_column);
  log->registration_id = reginfo->registration_id;
  log->registration = *reginfo;
  log->layer_id = layer->layer_id;
  log->flags = S_has(layer->layer_flags, kSdoColumn) ? TQ_LOG_TABLE_ROWIDS : TQ_LOG_LAYER_FIDS;
  return DB_log_open(session, log, 1, descriptor);
}

// Fills an opened log from the versions of a list of states, without restricting the rows, unlike
// S_fid_log_of_rows. The descriptor stays open for the caller to close. The state list goes into
// IN as it stands, so an empty one would make the statement invalid.
int S_load_fid_logfile(DB_FID_LOGFILE block) {
  const TQ_LOGINFO& log = *block.log;
  const char* column = (log.flags & TQ_LOG_LAYER_FIDS) != 0 ? log.target_column
                                                            : log.registration.rowid_column;
  const std::string where =
      format("vek_state_id IN (%s) AND %s IS NOT NULL", block.state_list, column);
  return db_log_add_ids_by_query(block.session, block.descriptor, column, nullptr,
                                 where.c_str());
}

// Safe to repeat, since deleting a null pointer does nothing and the field is null afterwards. The
// next S_mark_modified then prepares a new statement.
void db_mark_modified_free(DB_SESSION* session) {
  delete static_cast<ModifiedStatement*>(session->mark_modified);
  session->mark_modified = nullptr;
}

extern "C" {

// fid may be null when the caller does not want the feature id; state_id and lineage are required.
int DB_registered_table_get_row_state(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                      int32_t /*reserved*/, const char* lineage, int32_t row_id,
                                      int32_t* state_id, int32_t* fid) {
  return vek::db::session_entry(
      session, reginfo != nullptr && lineage != nullptr && state_id != nullptr,
      [&] { return S_row_state(session, *reginfo, lineage, row_id, state_id, fid); });
}

int DB_registered_table_insert_delete_row(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                          int32_t row_id, int32_t state_id,
                                          int32_t deleted_at) {
  return vek::db::session_entry(session, reginfo != nullptr, [&] {
    return S_insert_delete_row(session, *reginfo, row_id, state_id, deleted_at);
  });
}

// The layer id is used only when the table has a layer and fid is not -1; otherwise just the adds
// row is removed.
int DB_registered_table_delete_adds_row(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                        int32_t layer_id, int32_t row_id, int32_t state_id,
                                        int32_t fid) {
  return vek::db::session_entry(session, reginfo != nullptr, [&] {
    return S_delete_adds_row(session, *reginfo, layer_id, row_id, state_id, fid);
  });
}

// reginfo may be null only together with a null state, the form that releases the prepared
// statement without marking a table.
int DB_registered_table_mark_modified(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                      const TQ_STATEINFO* state) {
  return vek::db::session_entry(session, reginfo != nullptr || state == nullptr, [&] {
    return S_mark_modified(session, reginfo, state);
  });
}

int DB_registered_table_create_index(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                     const char* columns, int32_t unique, int32_t passed_on,
                                     const char* index_name, const char* keyword) {
  return vek::db::session_entry(
      session, reginfo != nullptr && columns != nullptr && index_name != nullptr, [&] {
        return S_create_index(session, *reginfo, columns, unique, passed_on, index_name,
                              keyword);
      });
}

int DB_registered_table_drop_index(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                   const char* index_name) {
  return vek::db::session_entry(session, reginfo != nullptr && index_name != nullptr,
                                [&] { return S_drop_index(session, *reginfo, index_name); });
}

// A null indexes is accepted together with a count of 0.
int DB_registered_table_create_indexes(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                       int16_t count, const TQ_INDEX_DEF* indexes,
                                       const char* keyword) {
  return vek::db::session_entry(
      session, reginfo != nullptr && (indexes != nullptr || count == 0),
      [&] { return S_create_indexes(session, *reginfo, count, indexes, keyword); });
}

// Null row_ids is accepted with a count of 0, which leaves the working logs empty. Both lineages
// are required, because the source's decides what is copied and the target's what is marked
// deleted.
int DB_registered_table_copy_state_rows(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                        int32_t source_state, const char* source_lineage,
                                        int32_t target_state, const char* target_lineage,
                                        const int32_t* row_ids, int32_t count) {
  return vek::db::session_entry(
      session,
      reginfo != nullptr && source_lineage != nullptr && target_lineage != nullptr &&
          (row_ids != nullptr || count == 0),
      [&] {
        return S_copy_state_rows(session, *reginfo, source_state, source_lineage, target_state,
                                 target_lineage, row_ids, count);
      });
}

// No lineage is needed here, since the work concerns what this one state stored and deleted, not
// what a lineage sees.
int DB_registered_table_restore_rows(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                     int32_t state_id, const int32_t* row_ids, int32_t count) {
  return vek::db::session_entry(
      session, reginfo != nullptr && (row_ids != nullptr || count == 0),
      [&] { return S_restore_rows(session, *reginfo, state_id, row_ids, count); });
}

int DB_registered_table_equivalence_rows(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                         int32_t state1, const char* lineage1, int32_t state2,
                                         const char* lineage2, const int32_t* row_ids,
                                         int32_t count, int32_t both) {
  return S_equivalence_entry(session, reginfo, state1, lineage1, state2, lineage2, row_ids,
                             count, both, true);
}

int DB_registered_table_unequivalence_rows(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                           int32_t state1, const char* lineage1, int32_t state2,
                                           const char* lineage2, const int32_t* row_ids,
                                           int32_t count, int32_t both) {
  return S_equivalence_entry(session, reginfo, state1, lineage1, state2, lineage2, row_ids,
                             count, both, false);
}

int DB_registered_table_get_rowid_block(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                        int32_t starting, int32_t* first_id) {
  return vek::db::session_entry(session, reginfo != nullptr && first_id != nullptr, [&] {
    // With a nonzero starting, the row ids are raised before the block is fetched, and a failure
    // there returns without taking a block. The order matters because the block returned should
    // already reflect the raise.
    if (starting != 0) {
      if (int rc = db_mv_raise_row_ids(session, *reginfo); rc != 0) return rc;
    }
    return db_run_integer_block(
        session,
        "BEGIN :first_id := vek.version_user_ddl.next_row_block; :sql_code := "
        "vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
        ":error_string := SQLERRM; END;",
        ":first_id", first_id, true, "vek.version_user_ddl.next_row_block");
  });
}

int DB_state_set_current(DB_SESSION* session, int32_t state_id) {
  return vek::db::session_entry(session, true, [&] {
    // The address of the parameter is passed because the helper binds in place; with out false the
    // value is sent as given and not zeroed first.
    return db_run_integer_block(
        session,
        "BEGIN vek.version_util.set_current_state (:state_id); :sql_code := "
        "vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
        ":error_string := SQLERRM; END;",
        ":state_id", &state_id, false, "vek.version_util.set_current_state");
  });
}

}  // extern "C"

// Spatially enabling a business table: the spatial column and its index, the cascade trigger
// that keeps F<n> and S<n> in step with the business rows, the grants that follow a layer's
// tables, the feature table's annotation column and the largest feature id.
//
// The trigger lives in the layer owner's schema and is attached to owner.table, whoever makes
// it: an unqualified trigger made by the administrator would sit in its own schema, where the
// owner's later drop and re-create (truncation) would not find it.
#include "dblayer/oci8/layer/layer_enable.h"

#include <cstdio>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/layer/layer_enable_sdo.h"
#include "dblayer/oci8/layer/layer_lookup.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Turns a layer description into Oracle DDL, grants and queries on the business table and its
// feature and index tables. The exported functions pass through S_entry, which checks arguments
// and clears the session's error record before an S_ helper builds the SQL text and runs it. The
// storage kind taken from layer_flags decides which tables exist and what their key column is
// called. Enabling has a fixed order: prove the column empty, add it, create the trigger, then
// build the indexes. Oracle errors that mean the wanted state already holds are turned into
// success, while other failures generally reach the caller through session->xerr and a TQ_ code.
constexpr int32_t kNoAnnoColumns = 0x20;
constexpr int32_t kLoadOnly = 0x100000;
constexpr int32_t kMultiversioned = 8;
constexpr int32_t kSelect = 2, kUpdate = 4, kInsert = 8, kDelete = 0x10;
// ORA-04080, the trigger does not exist.
constexpr int kOraTriggerMissing = 4080;
// ORA-01749, raised when a user grants to or revokes from itself.
constexpr int kOraGrantToSelf = 1749;

// A null session is refused before its error record is touched. Entries can nest, as when enabling
// a table calls DB_layer_create_user_trigger, and each one clears the record again, so an error
// that must survive has to be returned before the next entry is called.
template <typename Body>
int S_entry(DB_SESSION* session, bool arguments, Body&& body) {
  if (session == nullptr || !arguments) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, std::forward<Body>(body));
}

// An Oracle number of a failed statement into the session's record as -51.
int S_dbms_failure(DB_SESSION* session, int ora) {
  // Only positive values are Oracle numbers; with anything else the dbms_code already in the
  // record stays.
  if (ora > 0) session->xerr.dbms_code = ora;
  session->xerr.error_code = TQ_DBMS_ERROR;
  return TQ_DBMS_ERROR;
}

// Identifiers cannot be bound in SQL and are pasted into the text, so this check has to come
// before any statement is built from the caller's layer.
bool S_names_valid(const TQ_LAYERINFO& layer) {
  return db_is_sql_identifier(layer.owner) != 0 && db_is_sql_table_name(layer.table_name) != 0 &&
         db_is_sql_identifier(layer.spatial_column) != 0;
}

std::string S_business(const TQ_LAYERINFO& layer) {
  return format("%s.%s", layer.owner, layer.table_name);
}

int32_t S_kind(const TQ_LAYERINFO& layer) { return db_layer_storage_kind(layer.layer_flags); }

// For owner GIS, table ROADS and layer 12 this gives GIS.ROADS_SDOGEOM with normalized storage and
// GIS.F12 with the other kinds.
std::string S_feature_table(const TQ_LAYERINFO& layer) {
  if (S_kind(layer) == DB_STORAGE_NORMALIZED)
    return format("%s.%s_SDOGEOM", layer.owner, layer.table_name);
  return format("%s.F%d", layer.owner, layer.layer_id);
}

// Follows the same pattern as S_feature_table: GIS.ROADS_SDOINDEX or GIS.S12. The SDO column and
// SDO object kinds have no such table, so callers test the kind before they use the name.
std::string S_index_table(const TQ_LAYERINFO& layer) {
  if (S_kind(layer) == DB_STORAGE_NORMALIZED)
    return format("%s.%s_SDOINDEX", layer.owner, layer.table_name);
  return format("%s.S%d", layer.owner, layer.layer_id);
}

// Without an owner the name stays unqualified, for example SPCOL_DEL_CASCADE_12, and Oracle looks
// for it in the current schema.
std::string S_trigger_name(const char* owner, const char* prefix, int32_t id) {
  if (owner == nullptr || owner[0] == '\0') return format("%s_%d", prefix, id);
  return format("%s.%s_%d", owner, prefix, id);
}

// ALTER/DROP TRIGGER as DDL; a missing trigger counts as done.
int S_trigger_ddl(DB_SESSION* session, const std::string& sql, const char* message) {
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (ora == 0 || ora == kOraTriggerMissing) return TQ_SUCCESS;
  TQS_print_debug(stderr, "%s (%d).\n", message, ora);
  return S_dbms_failure(session, ora);
}

// ALTER TABLE ... ADD of the spatial column on table.
int S_add_spatial_column(DB_SESSION* session, const std::string& table, const char* column) {
  // Oracle commits around DDL, so once this runs the caller's pending work is committed too.
  const std::string sql = format("%s%s%s%s%s", "ALTER TABLE ", table.c_str(), " ADD (", column,
                                 " INTEGER DEFAULT NULL)");
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  // A column that is already there counts as added, which lets an enabling that stopped halfway be
  // run again.
  if (ora == 0 || ora == DB_ORA_COLUMN_EXISTS) return TQ_SUCCESS;
  TQS_print_debug(stderr, "DB_alter_spatial_table() Error executing SQL (%d).\n", ora);
  // Oracle gives the same number for an absent table and for one the user may not see.
  if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_NO_PERMISSIONS;
  return S_dbms_failure(session, ora);
}

// An index step of the enabling: an index already on the same columns is no failure.
int S_index_step(DB_SESSION* session, int rc) {
  if (rc == 0) return TQ_SUCCESS;
  if (rc == TQ_DBMS_ERROR && session->xerr.dbms_code == DB_ORA_ALREADY_INDEXED) {
    // The failed index call left its error in the record; it is cleared so that success does not
    // carry an old error code.
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  TQS_print_debug(stderr, "DB_alter_user_table() Error creating index (%d).\n", rc);
  return rc;
}

// The checks that can refuse the layer come before the first DDL, because DDL cannot be rolled
// back. A null registration means the table is not versioned.
int S_alter_user_table(DB_SESSION* session, const TQ_LAYERINFO& layer,
                       const TQ_REGINFO* registration) {
  const int32_t kind = S_kind(layer);
  if (!S_names_valid(layer)) return TQ_INVALID_ARGUMENT;
  const std::string business = S_business(layer);
  const char* column = layer.spatial_column;
  const bool versioned =
      registration != nullptr && (registration->object_flags & kMultiversioned) != 0;
  char adds[DB_NAME_SIZE] = {};
  // The adds name is built only for a versioned table; otherwise the buffer stays empty.
  if (versioned &&
      db_adds_table_name(registration->registration_id, layer.owner, adds, sizeof adds) != 0)
    return TQ_TEXT_BUFFER_TOO_SMALL;
  if (kind == DB_STORAGE_SDO_COLUMN) {
    // The geometry lives in the business table: its column, row id, metadata and index.
    TQ_REGINFO reg = registration != nullptr ? *registration : TQ_REGINFO{};
    // This kind leaves here, so the count, the trigger and the index steps below do not apply to
    // it.
    return db_layer_alter_sdo_column(session, layer, &reg, versioned, adds);
  }

  // Values already present: a column that does not exist yet holds none.
  const std::string count_sql =
      versioned ? format("SELECT COUNT(*) FROM (SELECT %s FROM %s WHERE %s IS NOT NULL UNION "
                         "SELECT %s FROM %s WHERE %s IS NOT NULL)",
                         column, adds, column, column, business.c_str(), column)
                : format("SELECT COUNT(*) FROM %s WHERE %s IS NOT NULL", business.c_str(), column);
  int32_t count = 0;
  // UNION drops duplicates, so value 7 present in both tables counts once. That does no harm,
  // because only zero or not zero matters below.
  const int counted = vek::db::select_int(session, count_sql.c_str(), &count);
  if (counted == TQ_COLUMN_NOEXIST) {
    count = 0;
    db_clear_xerr(session);
  } else if (counted != 0) {
    // No commit here: the caller's pending work is the caller's.
    if (counted == TQ_TABLE_NOEXIST) return S_dbms_failure(session, DB_ORA_TABLE_NOT_FOUND);
    return TQ_DBMS_ERROR;
  }
  // Values already in the column would be taken for feature ids, and the trigger checks only rows
  // written after it exists, so a filled column is refused.
  if (count > 0) {
    TQS_print_debug(stderr, "DB_alter_user_table() Invalid Spatial column (%s.%s).\n",
                    business.c_str(), column);
    TQS_print_debug(stderr, "Column must be NULL before spatially enabling it.\n");
    return TQ_SPATIAL_COLUMN_NOT_EMPTY;
  }

  if (int rc = S_add_spatial_column(session, business, column); rc != 0) return rc;
  // Business and adds rows are read together by the spatial column, so both tables need it.
  if (versioned) {
    if (int rc = S_add_spatial_column(session, adds, column); rc != 0) return rc;
  }
  const bool load_only = (layer.layer_flags & kLoadOnly) != 0;
  // A versioned table goes without the trigger. Its delete removes the feature without looking at
  // the adds table, where another row can still point at the same feature.
  if (!versioned) {
    if (int rc = DB_layer_create_user_trigger(session, &layer); rc != 0) {
      TQS_print_debug(stderr, "DB_alter_user_table() Error creating trigger (%d).\n", rc);
      return rc;
    }
    // The trigger is created even for a load-only layer and disabled at once, because Oracle
    // creates triggers enabled. It is then there for db_enable_user_trigger to switch on.
    if (load_only) {
      if (int rc = db_disable_user_trigger(session, layer.owner, "SPCOL_DEL_CASCADE",
                                           layer.layer_id);
          rc != 0)
        return rc;
    }
  }
  // A load-only layer gets no indexes here, so loading does not have to maintain them row by row.
  if (load_only) return TQ_SUCCESS;
  if (int rc = S_index_step(session, DB_layer_enable_attr_indices(session, &layer)); rc != 0)
    return rc;
  if (versioned) {
    // registration cannot be null here, since versioned is true only when one was given.
    return S_index_step(session, DB_layer_enable_adds_indices(session, &layer,
                                                              registration->registration_id));
  }
  return TQ_SUCCESS;
}

// Only the value 1 grants; every other value revokes.
int S_grant_vek_privileges(DB_SESSION* session, const TQ_LAYERINFO& layer, int32_t grant) {
  const std::string business = S_business(layer);
  const std::string sql =
      grant == 1 ? format("%s%s%s%s", "GRANT SELECT ON ", business.c_str(), " TO ", "VEK")
                 : format("%s%s%s%s", "REVOKE SELECT ON ", business.c_str(), " FROM ", "VEK");
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_COMMIT);
  // When VEK itself is the user running the statement, Oracle refuses the self-grant, and nothing
  // needs granting.
  if (ora == 0 || ora == kOraGrantToSelf) return TQ_SUCCESS;
  TQS_print_debug(stderr, "DB_grant_vek_privileges Execute Immedediate error (%d).\n", ora);
  // Tested before the flag below, so a missing table is reported for every layer.
  if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
  // For layers with this flag any remaining Oracle error is dropped and the record cleared, so the
  // step counts as done.
  if ((layer.layer_flags & kNoAnnoColumns) != 0) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  return S_dbms_failure(session, ora);
}

// Grants on the business table first, then on the layer's own tables with a wider mask. A failure
// stops the sequence and leaves the grants already made in place.
int S_grant_access(DB_SESSION* session, const TQ_LAYERINFO& layer, int32_t privileges,
                   int32_t grant_option, const char* grantee) {
  int32_t p = privileges;
  // Update and insert bring select with them: a request of 4 becomes 6, and 8 becomes 10.
  if ((p & (kUpdate | kInsert)) != 0) p |= kSelect;
  const std::string business = S_business(layer);
  if (int rc = DB_table_grant_access(session, business.c_str(), p, grant_option, grantee);
      rc != 0)
    return rc;
  // Updating a row can add or remove feature and index rows, so those tables also get insert and
  // delete. A request of 4 gives 6 on the business table and 30 on the tables below.
  if ((privileges & kUpdate) != 0) p |= kInsert | kDelete;
  const int32_t kind = S_kind(layer);
  // An SDO column layer keeps its geometry in the business table, so the first grant already
  // covers it.
  if (kind != DB_STORAGE_SDO_COLUMN) {
    const std::string feature = S_feature_table(layer);
    if (int rc = DB_table_grant_access(session, feature.c_str(), p, grant_option, grantee);
        rc != 0)
      return rc;
    // SDO object storage has a feature table but no index table of its own.
    if (kind != DB_STORAGE_SDO_OBJECT) {
      const std::string index = S_index_table(layer);
      if (int rc = DB_table_grant_access(session, index.c_str(), p, grant_option, grantee);
          rc != 0)
        return rc;
    }
  }
  if (kind == DB_STORAGE_NORMALIZED) {
    // Normalized storage has two more tables beside the geometry and index tables, named after the
    // business table, such as GIS.ROADS_SDODIM.
    for (const char* suffix : {"SDODIM", "SDOLAYER"}) {
      const std::string table = format("%s.%s_%s", layer.owner, layer.table_name, suffix);
      if (int rc = DB_table_grant_access(session, table.c_str(), p, grant_option, grantee);
          rc != 0)
        return rc;
    }
  }
  return TQ_SUCCESS;
}

// Takes back exactly the asked privileges from the business table; the select that a grant added
// is not removed along with update or insert.
int S_revoke_access(DB_SESSION* session, const TQ_LAYERINFO& layer, int32_t privileges,
                    const char* grantee) {
  const std::string business = S_business(layer);
  int32_t p = privileges;
  if ((p & kUpdate) != 0) {
    int32_t held = 0;
    if (int rc = DB_table_get_grantee_permissions(session, grantee, business.c_str(), &held);
        rc != 0)
      return rc;
  }
  if (int rc = DB_table_revoke_access(session, business.c_str(), p, grantee); rc != 0) return rc;
  // Widens the mask as the grant does, but without select: revoking 4 takes 28 from the feature
  // and index tables, and select stays there.
  if ((p & kUpdate) != 0) p |= kInsert | kDelete;
  const int32_t kind = S_kind(layer);
  if (kind == DB_STORAGE_SDO_COLUMN) return TQ_SUCCESS;
  const std::string feature = S_feature_table(layer);
  int rc = DB_table_revoke_access(session, feature.c_str(), p, grantee);
  // Each further table is touched only while rc is still 0, so the first failure is the one
  // returned.
  if (rc == 0 && kind != DB_STORAGE_SDO_OBJECT) {
    const std::string index = S_index_table(layer);
    rc = DB_table_revoke_access(session, index.c_str(), p, grantee);
  }
  // What the grant gave on the normalized tables goes as well.
  if (rc == 0 && kind == DB_STORAGE_NORMALIZED) {
    for (const char* suffix : {"SDODIM", "SDOLAYER"}) {
      const std::string table = format("%s.%s_%s", layer.owner, layer.table_name, suffix);
      // The assignment goes to the outer rc, so the failure is still there for the return after
      // the break.
      if (rc = DB_table_revoke_access(session, table.c_str(), p, grantee); rc != 0) break;
    }
  }
  return rc;
}

// Looks the layer up by id and asks its feature table for the highest key. The result is written
// to max_fid only on success.
int S_get_max_fid(DB_SESSION* session, int32_t layer_id, int32_t* max_fid) {
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  const int32_t kind = S_kind(layer);
  const char* column = nullptr;
  // Normalized tables key their rows by SDO_GID, the others by FID. An SDO column layer has no
  // feature table to ask and ends in the default branch.
  switch (kind) {
    case DB_STORAGE_NORMALIZED: column = "SDO_GID"; break;
    case DB_STORAGE_LONG_RAW:
    case DB_STORAGE_WKB:
    case DB_STORAGE_SDO_OBJECT:
    case DB_STORAGE_BLOB: column = "FID"; break;
    default: return TQ_INVALID_LAYER_STORAGE;
  }
  const std::string sql =
      format("SELECT MAX(%s) FROM %s", column, S_feature_table(layer).c_str());
  int32_t value = 0;
  const int rc = vek::db::select_int(session, sql.c_str(), &value);
  if (rc != 0) {
    TQS_print_debug(stderr, "DB_get_layer_max_fid(%d) OCI Exec/Fet Error(%d)\n", layer_id,
                    session->xerr.dbms_code);
    // The select helper's own codes are turned back into Oracle numbers, 942 for the table and 904
    // for the column, so the caller gets a database error with the number in the record.
    if (rc == TQ_TABLE_NOEXIST) return S_dbms_failure(session, DB_ORA_TABLE_NOT_FOUND);
    if (rc == TQ_COLUMN_NOEXIST) return S_dbms_failure(session, 904);
    return TQ_DBMS_ERROR;
  }
  *max_fid = value;
  return TQ_SUCCESS;
}

}  // namespace

// Builds the trigger by wrapping the text so far and adding one block per case. For a stored id, 5
// to 9 is refused, 5 to NULL deletes feature 5, and NULL to 9 is allowed only if feature 9 exists.
// Inserting 9 gets that same check, and deleting the row deletes its feature.
std::string db_layer_trigger_text(const TQ_LAYERINFO& layer) {
  const char* c = layer.spatial_column;
  const std::string old_value = format(":old.%s", c);
  const std::string new_value = format(":new.%s", c);
  const std::string f = S_feature_table(layer);
  const std::string s = S_index_table(layer);
  const bool normalized = S_kind(layer) == DB_STORAGE_NORMALIZED;
  const std::string fidcol = format(normalized ? "%s.sdo_gid" : "%s.fid", f.c_str());
  const std::string spcol = format(normalized ? "%s.sdo_gid" : "%s.sp_fid", s.c_str());
  // SDO object layers get one delete on the feature table, run as dynamic SQL when the trigger
  // fires. The others get two static deletes, for the feature and the index rows.
  const std::string delete_text =
      (layer.layer_flags & DB_STORAGE_SDO_OBJECT) != 0
          ? format("  sqlstmt := 'DELETE FROM %s WHERE %s = '||%s;\n             EXECUTE "
                   "IMMEDIATE sqlstmt;\n",
                   f.c_str(), fidcol.c_str(), old_value.c_str())
          : format("DELETE FROM %s WHERE %s = %s;\n    DELETE FROM %s WHERE %s = %s\n;",
                   f.c_str(), fidcol.c_str(), old_value.c_str(), s.c_str(), spcol.c_str(),
                   old_value.c_str());
  // The doubled percent sign becomes a single one, leaving select_fid%NOTFOUND in the trigger. The
  // cursor looks for the new id in the feature table, and finding no row raises the second
  // exception.
  const std::string check_text = format(
      "OPEN select_fid (%s);\n                           FETCH select_fid INTO feature;\n       "
      "                    IF select_fid%%NOTFOUND THEN\n                             RAISE "
      "inv_spatial_col2;\n                           ELSE\n                             CLOSE "
      "select_fid;\n                           END IF;\n",
      new_value.c_str());
  // Drop and disable build the name from this same prefix, so a change here has to be made there
  // as well.
  const std::string trigger = S_trigger_name(layer.owner, "SPCOL_DEL_CASCADE", layer.layer_id);
  const std::string business = S_business(layer);
  // UPDATE OF names only the spatial column, so updates that leave it out of their SET list do not
  // fire the trigger.
  std::string sql = format(
      "CREATE OR REPLACE TRIGGER %s\n           AFTER INSERT OR DELETE OR UPDATE OF %s ON %s\n "
      "          FOR EACH ROW\n           \n           DECLARE\n             feature NUMBER;\n "
      "            sqlstmt VARCHAR2(256);\n             inv_spatial_col1 EXCEPTION;\n        "
      "     inv_spatial_col2 EXCEPTION;\n           CURSOR select_fid (new_fid NUMBER) IS\n    "
      "              SELECT %s\n                  FROM %s\n                  WHERE new_fid = "
      "%s;\n           BEGIN\n           IF DELETING THEN\n           %s\n           END IF;",
      trigger.c_str(), c, business.c_str(), fidcol.c_str(), f.c_str(), fidcol.c_str(),
      delete_text.c_str());
  // The earlier text is passed as an argument and not as the format, so the percent sign inside it
  // is copied unchanged.
  sql = format("%s\n          IF INSERTING AND (%s IS NOT NULL) THEN\n          %s\n          END "
               "IF;\n",
               sql.c_str(), new_value.c_str(), check_text.c_str());
  // When the new value is NULL the comparison yields NULL and the branch is skipped, which leaves
  // that change to the block after it. Writing the same id again also passes.
  sql = format("%s\n          IF UPDATING AND (%s != %s AND %s IS NOT NULL) THEN\n            "
               "RAISE inv_spatial_col1;\n          END IF;",
               sql.c_str(), new_value.c_str(), old_value.c_str(), old_value.c_str());
  // The two NULL transitions share one form.
  auto null_change = [](const std::string& so_far, const std::string& becomes_null,
                        const std::string& was_null, const std::string& body) {
    return format("%s\n          IF UPDATING AND (%s IS NULL AND %s IS NOT NULL) THEN\n          "
                  "%s\n          END IF;\n",
                  so_far.c_str(), becomes_null.c_str(), was_null.c_str(), body.c_str());
  };
  // Value to NULL: the feature and its index rows go, as when the row is deleted.
  sql = null_change(sql, new_value, old_value, delete_text);
  // The swapped arguments turn the test round, giving NULL to value, which needs the same
  // existence check as an insert.
  sql = null_change(sql, old_value, new_value, check_text);
  // Both error numbers lie in the range Oracle keeps for applications, -20000 to -20999. Raising
  // one makes the statement that fired the trigger fail, and Oracle undoes that statement.
  sql = format("%s\n          EXCEPTION\n            WHEN inv_spatial_col1 THEN\n            "
               "raise_application_error (-20013,'Invalid VEK spatial column UPDATE. Cannot "
               "update spatial column value '||TO_CHAR(%s)||' to non-NULL value.');",
               sql.c_str(), new_value.c_str());
  sql = format("%s\n            WHEN inv_spatial_col2 THEN\n            raise_application_error "
               "(-20014,'VEK spatial column integrity error. Spatial column value "
               "'||TO_CHAR(%s)||' does not exist in VEK feature table %s.');\nEND;",
               sql.c_str(), new_value.c_str(), f.c_str());
  return sql;
}

// Does not pass through S_entry, so on success an error already in the session's record stays
// there.
int db_disable_user_trigger(DB_SESSION* session, const char* owner, const char* prefix,
                            int32_t id) {
  return S_trigger_ddl(session,
                       format("ALTER TRIGGER %s DISABLE", S_trigger_name(owner, prefix, id).c_str()),
                       "db_disable_user_trigger Execute Error");
}

// Enabling affects later statements only; rows written while the trigger was off are not checked.
int db_enable_user_trigger(DB_SESSION* session, const char* owner, const char* prefix,
                           int32_t id) {
  return S_trigger_ddl(session,
                       format("ALTER TRIGGER %s ENABLE", S_trigger_name(owner, prefix, id).c_str()),
                       "db_enable_user_trigger Execute Error");
}

extern "C" {

int DB_layer_alter_user_table(DB_SESSION* session, const TQ_LAYERINFO* layer,
                              const TQ_REGINFO* registration) {
  return S_entry(session, layer != nullptr,
                 [&]() -> int { return S_alter_user_table(session, *layer, registration); });
}

// CREATE OR REPLACE makes repeated calls harmless for an existing trigger, and also leaves a
// disabled one enabled again.
int DB_layer_create_user_trigger(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  return S_entry(session, layer != nullptr, [&]() -> int {
    if (!S_names_valid(*layer)) return TQ_INVALID_ARGUMENT;
    const std::string sql = db_layer_trigger_text(*layer);
    const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
    if (rc == 0) return TQ_SUCCESS;
    // Only a positive result is an Oracle number to record; the statement is printed because it
    // was assembled from many pieces.
    if (rc > 0) {
      TQS_print_debug(stderr, "SQL Stmt: <%s>\n", sql.c_str());
      return S_dbms_failure(session, rc);
    }
    return TQ_DBMS_ERROR;
  });
}

int DB_layer_drop_user_trigger(DB_SESSION* session, int32_t layer_id) {
  return S_entry(session, true, [&]() -> int {
    TQ_LAYERINFO layer{};
    // The owner in the trigger's name comes from this lookup, so the layer must still be found
    // when its trigger is dropped.
    if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
    return S_trigger_ddl(
        session,
        format("DROP TRIGGER %s",
               S_trigger_name(layer.owner, "SPCOL_DEL_CASCADE", layer_id).c_str()),
        "DB_layer_drop_user_trigger Exececute Error");
  });
}

int DB_layer_grant_vek_privileges(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                  int32_t grant) {
  return S_entry(session, layer != nullptr, [&]() -> int {
    if (!S_names_valid(*layer)) return TQ_INVALID_ARGUMENT;
    return S_grant_vek_privileges(session, *layer, grant);
  });
}

int DB_layer_grant_access(DB_SESSION* session, const TQ_LAYERINFO* layer, int32_t privileges,
                          int32_t grant_option, const char* grantee) {
  return S_entry(session, layer != nullptr && grantee != nullptr, [&]() -> int {
    if (!S_names_valid(*layer)) return TQ_INVALID_ARGUMENT;
    return S_grant_access(session, *layer, privileges, grant_option, grantee);
  });
}

int DB_layer_revoke_access(DB_SESSION* session, const TQ_LAYERINFO* layer, int32_t privileges,
                           const char* grantee) {
  return S_entry(session, layer != nullptr && grantee != nullptr, [&]() -> int {
    if (!S_names_valid(*layer)) return TQ_INVALID_ARGUMENT;
    return S_revoke_access(session, *layer, privileges, grantee);
  });
}

int DB_layer_add_anno_column(DB_SESSION* session, int32_t layer_id) {
  return S_entry(session, true, [&]() -> int {
    TQ_LAYERINFO layer{};
    if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
    const std::string sql = "ALTER TABLE " + S_feature_table(layer) +
                            " ADD anno_text VARCHAR2(256) NULL";
    const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DEFAULT);
    // Adding the column twice is no error; the record is cleared so that the second call looks
    // like the first.
    if (ora == 0 || ora == DB_ORA_COLUMN_EXISTS) {
      db_clear_xerr(session);
      return TQ_SUCCESS;
    }
    if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
    return S_dbms_failure(session, ora);
  });
}

// Refuses without needing a session, so no error record is changed.
int DB_layer_delete_anno_column(void) { return TQ_ANNOTATION_NOT_REMOVABLE; }

int DB_layer_get_max_fid(DB_SESSION* session, int32_t layer_id, int32_t* max_fid) {
  return S_entry(session, max_fid != nullptr,
                 [&]() -> int { return S_get_max_fid(session, layer_id, max_fid); });
}

}  // extern "C"

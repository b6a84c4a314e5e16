// Row-id columns of SDO_GEOMETRY business tables. The key lookups bind owner and table and
// join each index to its own columns (and a primary key to its own index) by owner and index
// name, so neither other schemas' same-named indexes nor the table's other unique indexes
// come back beside the key's column.
#include "dblayer/oci8/sdo/sdo_rowid.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "vek/db_mvtable.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Type codes that db_sqltype_check_rowid_column compares with a described column's data_type: 2
// passes only together with scale 0, 3 passes whatever the scale.
constexpr uint16_t kOraNumber = 2;
constexpr uint16_t kOraInteger = 3;

// The host's registration of owner.table into *found (cleared): 0, or the callback's failure;
// an unregistered table (-220) leaves it cleared and counts as 0.
int S_host_registration(DB_SESSION* session, const char* owner, const char* table,
                        TQ_REGINFO* found) {
  *found = TQ_REGINFO{};
  // The callback takes a single name, so the parts are joined with a dot: owner GIS and table
  // ROADS are looked up as GIS.ROADS.
  const std::string qualified = format("%s.%s", owner, table);
  const int rc = db_get_table_registration(session, qualified.c_str(), found);
  if (rc == TQ_TABLE_NOT_REGISTERED) {
    *found = TQ_REGINFO{};
    return TQ_SUCCESS;
  }
  return rc;
}

// The column names the key query returns, at most two: exactly one is a candidate.
int S_key_columns(DB_SESSION* session, const char* sql, const TQ_LAYERINFO& layer, char* column,
                  std::size_t capacity, int32_t* rows) {
  *rows = 0;
  // No return path below releases the statement by hand; that is left to the guard.
  vek::db::SdaGuard g(session);
  // Two bind slots do for both queries, although the primary-key query writes :owner and
  // :table_name twice each: a bind by name covers every place where the name stands.
  g.sda.bind_slots = 2;
  g.sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql); rc != 0) return rc;
  // Two rows are room enough, since callers only need to tell exactly one name from several. Each
  // row holds 31 characters and the terminator that SQLT_STR writes.
  char names[2][32] = {};
  int rc = db_sda_define_array(&g.sda, 1, names, sizeof names[0], SQLT_STR, nullptr, nullptr,
                               sizeof names[0], nullptr);
  if (rc != 0) {
    TQS_print_debug(stderr, "db_sqltype_find_rowid_column Bind Error (%d)\n", rc);
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // The binds take writable memory that Oracle reads at execute time, so the names are copied into
  // strings that live to the end of this function. SQLT_CHR goes by the length passed, not by a
  // terminator.
  std::string owner = layer.owner;
  std::string table = layer.table_name;
  rc = db_sda_bind_by_name(&g.sda, ":owner", owner.data(), static_cast<int32_t>(owner.size()),
                           SQLT_CHR, nullptr, nullptr);
  if (rc == 0) {
    rc = db_sda_bind_by_name(&g.sda, ":table_name", table.data(),
                             static_cast<int32_t>(table.size()), SQLT_CHR, nullptr, nullptr);
  }
  if (rc != 0) {
    TQS_print_debug(stderr, "db_sqltype_find_rowid_column Bind Error (%d)\n", rc);
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // Asks for two rows. A key of one column delivers one row and ends in DB_ORA_NO_DATA, so that
  // code is a normal outcome here, as it is for no row at all.
  rc = db_sda_execute(&g.sda, 2);
  if (rc != 0 && rc != DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "db_sqltype_find_rowid_column:: OCI Exec/Fetc error (%d).\n",
                    session->xerr.dbms_code);
    return rc;
  }
  *rows = db_sda_get_row_count(&g.sda);
  // With two rows the first name is stored all the same; the caller must go by *rows, not by
  // column being filled.
  if (*rows >= 1) vek::db::store(column, capacity, names[0]);
  return TQ_SUCCESS;
}

}  // namespace

// Lets Oracle describe a select of the one column, so type, scale and nullability come from the
// statement's description and no row is fetched.
int db_sqltype_check_rowid_column(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                  const char* column, int* is_rowid) {
  if (session == nullptr || layer == nullptr || column == nullptr || is_rowid == nullptr)
    return TQ_NULL_ARGUMENT;
  *is_rowid = 0;
  // A column name cannot be bound and has to go into the statement text. One that fails the
  // identifier test ends here as not a row id, with *is_rowid still 0, and not as an error.
  if (db_is_sql_identifier(column) == 0) return TQ_SUCCESS;
  const std::string sql = format("SELECT %s FROM %s.%s", column, layer->owner, layer->table_name);
  vek::db::SdaGuard g(session);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (int rc = db_sda_execute_stmt(&g.sda, 0, DB_EXEC_DESCRIBE); rc != 0) return rc;
  DB_COLUMN_DESC desc{};
  if (int rc = db_sda_describe_column(&g.sda, &desc, 1); rc != 0) {
    // Positive codes are Oracle's: their details go to the session and the caller gets
    // TQ_DBMS_ERROR. Negative codes are the layer's own and pass through unchanged.
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return rc > 0 ? TQ_DBMS_ERROR : rc;
  }
  // NUMBER(38,0) counts as an integer, NUMBER(10,2) does not; either way the column must also be
  // NOT NULL to be a row id.
  const bool integer =
      desc.data_type == kOraInteger || (desc.data_type == kOraNumber && desc.scale == 0);
  *is_rowid = integer && desc.nullable == 0 ? 1 : 0;
  return TQ_SUCCESS;
}

int db_sqltype_find_rowid_column(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                 const char* /*adds_table*/, TQ_REGINFO* registration) {
  if (session == nullptr || layer == nullptr || registration == nullptr) return TQ_NULL_ARGUMENT;
  // The host's answer goes into a local record, so the caller's registration changes only when a
  // usable key is found further down.
  TQ_REGINFO found{};
  if (int rc = S_host_registration(session, layer->owner, layer->table_name, &found); rc != 0)
    return rc;
  if ((found.object_flags & TQ_REG_ROWID_COLUMN) != 0) return TQ_SUCCESS;
  // The primary key's index, then the table's unique indexes: a key of one column only.
  static const char* const kQueries[] = {
      "SELECT aic.column_name FROM all_indexes ai, all_constraints ac, all_ind_columns aic "
      "WHERE ai.owner = :owner AND ai.table_name = :table_name AND ai.uniqueness = 'UNIQUE' "
      "AND ac.owner = :owner AND ac.table_name = :table_name AND ac.constraint_type = 'P' "
      "AND ac.index_name = ai.index_name AND aic.index_owner = ai.owner "
      "AND aic.index_name = ai.index_name",
      "SELECT aic.column_name FROM all_indexes ai, all_ind_columns aic "
      "WHERE ai.owner = :owner AND ai.table_name = :table_name AND ai.uniqueness = 'UNIQUE' "
      "AND aic.index_owner = ai.owner AND aic.index_name = ai.index_name"};
  for (const char* sql : kQueries) {
    char column[32] = {};
    int32_t rows = 0;
    if (int rc = S_key_columns(session, sql, *layer, column, sizeof column, &rows); rc != 0)
      return rc;
    // A key over two columns gives two rows and is passed over. The second query counts the
    // columns of all unique indexes of the table together, so two single-column unique indexes
    // give no candidate either.
    if (rows != 1) continue;
    int usable = 0;
    if (int rc = db_sqltype_check_rowid_column(session, layer, column, &usable); rc != 0) return rc;
    // A unique text or nullable column is no failure; the next query still gets its turn.
    if (usable == 0) continue;
    vek::db::store(registration->rowid_column, sizeof registration->rowid_column, column);
    registration->object_flags |= TQ_REG_ROWID_COLUMN;
    return TQ_SUCCESS;
  }
  // Finding nothing is a success too. Callers see the difference only in TQ_REG_ROWID_COLUMN of
  // the registration.
  return TQ_SUCCESS;
}

int db_sqltype_add_objectid_column(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                   const char* business_table, const char* adds_table,
                                   TQ_REGINFO* registration, int* added) {
  if (session == nullptr || layer == nullptr || business_table == nullptr ||
      registration == nullptr)
    return TQ_NULL_ARGUMENT;
  // Cleared before the first exit that can succeed, so a caller never reads an old value when
  // nothing is added.
  if (added != nullptr) *added = 0;
  TQ_REGINFO found{};
  if (int rc = S_host_registration(session, layer->owner, layer->table_name, &found); rc != 0)
    return rc;
  if ((found.object_flags & TQ_REG_ROWID_COLUMN) != 0 ||
      (registration->object_flags & TQ_REG_ROWID_COLUMN) != 0)
    return TQ_SUCCESS;
  TQ_COLUMN_DEF column{};
  vek::db::store(column.column_name, sizeof column.column_name, "OBJECTID");
  column.column_type = TQ_INTEGER;
  // 38 digits are the most an Oracle NUMBER declares. With scale 0 and no nulls, the column meets
  // the test of db_sqltype_check_rowid_column.
  column.size = 38;
  column.decimal_digits = 0;
  column.nulls_allowed = 0;
  const int rc = DB_table_add_column(session, business_table, &column);
  if (rc != 0 && rc != TQ_COLUMN_EXISTS) return rc;
  const bool was_added = rc == 0;
  // An existing column is accepted, so the error record of the failed ALTER must not stay behind
  // for a caller that gets success.
  if (rc == TQ_COLUMN_EXISTS) db_clear_xerr(session);
  if (was_added) {
    // A row id the system maintains is a row-id column all the same.
    registration->object_flags |= TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;
    if (added != nullptr) *added = 1;
  }
  if ((registration->object_flags & TQ_REG_MULTIVERSION) != 0 && adds_table != nullptr &&
      adds_table[0] != '\0') {
    // The adds table is given the same definition even when the business table had the column
    // already, so calling again completes a run that stopped between the two tables.
    const int adds_rc = DB_table_add_column(session, adds_table, &column);
    if (adds_rc != 0 && adds_rc != TQ_COLUMN_EXISTS) return adds_rc;
    if (registration->imv_view_name[0] != '\0') {
      // Dropped and created again because a view's column list is fixed when it is created and
      // would lack the new column.
      DB_registered_table_delete_imv_view(session, registration);
      if (int view_rc = DB_registered_table_create_imv_view(session, registration); view_rc != 0)
        return view_rc;
    }
  }
  // A registration that names ID without the flag keeps ID when OBJECTID was there already, but
  // changes to OBJECTID when this call added it.
  if (was_added || registration->rowid_column[0] == '\0')
    vek::db::store(registration->rowid_column, sizeof registration->rowid_column, "OBJECTID");
  return TQ_SUCCESS;
}

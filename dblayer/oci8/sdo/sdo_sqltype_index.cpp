// The Oracle Spatial index of an SDO_GEOMETRY column: CREATE INDEX ... INDEXTYPE IS
// MDSYS.SPATIAL_INDEX with the PARAMETERS the layer's grid-size values and its storage keyword
// give, its drop and rebuild, the creation from a parameter text, and the statistics of the
// index tables named after the index.
#include "dblayer/oci8/sdo/sdo_index.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/registry/registry_table_copy.h"
#include "vek/db_layer_tables.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Stands in the INDEXTYPE clause of both create statements, and S_statement_failed appends it to
// the error text.
constexpr const char kIndexType[] = "MDSYS.SPATIAL_INDEX";

// The index kind of the first grid-size value: above 0 the system's own grid (1), else the
// value truncated (a value that truncates to -1 counts as -1.0: no index).
int S_kind(const TQ_LAYERINFO* layer) {
  const double first = layer->grid_sizes[0];
  // Examples: 0.5 gives 1, 0 gives 0, -1.7 gives -1 and -3.0 gives -3. Since
  // db_sqltype_index_params has no case for 1, a positive first grid size ends in
  // TQ_INVALID_INDEX_TYPE before any statement runs.
  return first > 0 ? 1 : static_cast<int>(std::trunc(first));
}

// A failed index statement: the debug lines, the Oracle number as the record's code with the
// index type appended to its message, and the caller's work rolled back.
int S_statement_failed(DB_SESSION* session, const char* what, const std::string& sql, int ora) {
  TQS_print_debug(stderr, "%s ExImmed Error (%d)\n", what, ora);
  TQS_print_debug(stderr, "SQL:\n%s\n\n", sql.c_str());
  // The Oracle number replaces the record's error code, while a dbms_code that the failed execute
  // has already stored is kept.
  session->xerr.error_code = ora;
  if (session->xerr.dbms_code == 0) session->xerr.dbms_code = ora;
  db_append_xerr_text(session, kIndexType);
  db_rollback_notify(session);
  // The number is handed back so that callers can return this call directly.
  return ora;
}

// The layer's keyword (or DEFAULTS).
int S_keyword(DB_SESSION* session, const TQ_LAYERINFO* layer, DBTUNE_LAYER_CONFIG* config) {
  return db_dbtune_get_layer_config(session, config,
                                    layer->config_keyword[0] != '\0' ? layer->config_keyword
                                                                     : "DEFAULTS");
}

}  // namespace

// Expects sql to end in an opened PARAMETERS(' and closes it. Grid sizes -4, 8, 4 with nothing
// configured append SDO_LEVEL = 8,SDO_NUMTILES = 4 and the closing quote and bracket. Kind -1
// returns success with the text left open, so callers must branch off before they build a
// statement.
int db_sqltype_index_params(std::string& sql, const TQ_LAYERINFO* layer,
                            const DBTUNE_LAYER_CONFIG* config) {
  const int kind = S_kind(layer);
  switch (kind) {
    case 0:
      // A negative configured level means none was set, and 6 is used. The other numeric settings
      // use -1 for not set and are then left out.
      sql += format("SDO_LEVEL = %d,", config->SDO_LEVEL < 0 ? 6 : config->SDO_LEVEL);
      if (config->SDO_NUMTILES != -1) sql += format("SDO_NUMTILES = %d,", config->SDO_NUMTILES);
      break;
    // For kinds -4 and -3 the level and tile count come from the layer's further grid-size values,
    // cut to whole numbers, and not from the configuration.
    case -4:
      sql += format("SDO_LEVEL = %d,", static_cast<int>(layer->grid_sizes[1]));
      sql += format("SDO_NUMTILES = %d,", static_cast<int>(layer->grid_sizes[2]));
      break;
    case -3:
      sql += format("SDO_LEVEL = %d,", static_cast<int>(layer->grid_sizes[1]));
      break;
    case -2:
      break;
    case -1:
      return TQ_SUCCESS;  // no index: the caller drops it and runs nothing
    default:
      return TQ_INVALID_INDEX_TYPE;
  }
  if (config->SDO_MAXLEVEL != -1) sql += format("SDO_MAXLEVEL = %d,", config->SDO_MAXLEVEL);
  if (config->SDO_COMMIT_INTERVAL != -1) {
    sql += format("SDO_COMMIT_INTERVAL = %d,", config->SDO_COMMIT_INTERVAL);
  }
  // LAYER_GTYPE ties the index to one geometry type, so it is written only for layers that carry
  // none of these flag bits.
  if ((layer->layer_flags & 0x86D001D) == 0 && config->SDO_LAYER_GTYPE[0] != '\0') {
    sql += format("LAYER_GTYPE = %s,", config->SDO_LAYER_GTYPE);
  }
  if (config->SDO_INDEX_SHAPE[0] != '\0') sql += format(" %s,", config->SDO_INDEX_SHAPE);
  // Each parameter brings its own comma, so the last one has to go before the quote closes. With
  // no parameter at all the text ends in the opening quote and nothing is removed.
  if (!sql.empty() && sql.back() == ',') sql.pop_back();
  sql += "')";
  return TQ_SUCCESS;
}

int db_sqltype_analyze_index_table(DB_SESSION* session, int32_t layer_id, const char* owner) {
  char index[DB_NAME_SIZE] = {};
  db_shape_index_name(layer_id, nullptr, index, sizeof index);
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 1;
  // The percent sign goes in as an argument, which keeps it from being read as part of a format
  // specifier.
  const std::string sql =
      format("SELECT table_name FROM USER_TABLES WHERE table_name LIKE '%s_%s'", index, "%");
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  char table[160] = {};
  if (int rc = db_sda_define_by_pos(&g.sda, 1, table, sizeof table, SQLT_STR, nullptr, nullptr,
                                    nullptr);
      rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // One row is fetched, so statistics are gathered for the first matching table. No match is a
  // success, as there is nothing to analyze.
  const int rc = db_sda_execute(&g.sda, 1);
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (rc != 0) return rc;
  return db_table_analyze(session, 1, owner, table, "ESTIMATE STATISTICS");
}

int db_sqltype_drop_index(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  // Layers with this flag bit keep their index: the call succeeds without running a statement.
  // Creating or rebuilding with kind -1 comes through here and obeys it too.
  if ((layer->layer_flags & 0x20) != 0) return TQ_SUCCESS;
  char index[DB_NAME_SIZE] = {};
  db_shape_index_name(layer->layer_id, nullptr, index, sizeof index);
  const std::string sql = format("DROP INDEX %s ", index);
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  // 1702 as the create takes it; an index that never existed is already gone
  if (rc == 0 || rc == 1702 || rc == DB_ORA_INDEX_NOT_FOUND) return TQ_SUCCESS;
  return S_statement_failed(session, "db_sqltype_drop_index()", sql, rc);
}

int db_sqltype_create_index(DB_SESSION* session, const TQ_LAYERINFO* layer,
                            const DBTUNE_LAYER_CONFIG* config) {
  if (session == nullptr || layer == nullptr || config == nullptr) return TQ_NULL_ARGUMENT;
  // A first grid size of -1 asks for a layer without an index, so creating one means dropping what
  // is there. This must come before the statement is built, because db_sqltype_index_params leaves
  // the text open for that kind.
  if (S_kind(layer) == -1) {
    const int rc = db_sqltype_drop_index(session, layer);
    TQS_print_debug(stderr, "db_sqltype_create_index: drop_spidx ret=%d\n", rc);
    return rc;
  }
  char index[DB_NAME_SIZE] = {};
  db_shape_index_name(layer->layer_id, layer->owner, index, sizeof index);
  std::string sql = format("CREATE INDEX %s ON %s.%s(%s) INDEXTYPE IS %s PARAMETERS('", index,
                           layer->owner, layer->table_name, layer->spatial_column, kIndexType);
  if (int rc = db_sqltype_index_params(sql, layer, config); rc != 0) return rc;
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  // Returns without the statistics step, which only follows a create that ran here.
  if (rc == 29879) return TQ_SUCCESS;  // the index is there already
  // The result of the statistics becomes the result of the create, so an error returned here can
  // mean that the index exists but was not analyzed.
  if (rc == 0 || rc == 1702) return db_sqltype_analyze_index_table(session, layer->layer_id, layer->owner);
  return S_statement_failed(session, "db_sqltype_create_index()", sql, rc);
}

int db_sqltype_alter_index_rebuild(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  if (S_kind(layer) == -1) {
    const int rc = db_sqltype_drop_index(session, layer);
    TQS_print_debug(stderr, "db_sqltype_alter_index_rebuild: drop_spidx  rc=%d\n", rc);
    return rc;
  }
  DBTUNE_LAYER_CONFIG config{};
  // Read only after the drop case has left, so dropping works even when the keyword cannot be
  // resolved.
  if (int rc = S_keyword(session, layer, &config); rc != 0) return rc;
  char index[DB_NAME_SIZE] = {};
  db_shape_index_name(layer->layer_id, nullptr, index, sizeof index);
  std::string sql = format("ALTER INDEX %s REBUILD PARAMETERS ('", index);
  if (int rc = db_sqltype_index_params(sql, layer, &config); rc != 0) return rc;
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (rc == 0 || rc == 1702) return db_sqltype_analyze_index_table(session, layer->layer_id, layer->owner);
  return S_statement_failed(session, "db_sqltype_alter_index_rebuild()", sql, rc);
}

int db_sqltype_create_index_by_param(DB_SESSION* session, const char* table,
                                     const char* index_name, const char* column,
                                     const char* parameters, const char* keyword) {
  if (session == nullptr || table == nullptr || index_name == nullptr || column == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  // Null and empty differ: an empty text is used as given and yields empty PARAMETERS, while null
  // takes the index shape text of the keyword's configuration, or one blank when that is empty.
  std::string given = parameters != nullptr ? parameters : "";
  if (parameters == nullptr) {
    DBTUNE_LAYER_CONFIG config{};
    if (int rc = db_dbtune_get_layer_config(session, &config, keyword != nullptr ? keyword : "");
        rc != 0) {
      return rc;
    }
    given = config.SDO_INDEX_SHAPE[0] != '\0' ? config.SDO_INDEX_SHAPE : " ";
  }
  std::string sql = format("CREATE INDEX %s ON %s(%s) INDEXTYPE IS %s PARAMETERS('%s' ", index_name,
                           table, column, kIndexType, given.c_str());
  // The format ends in a blank that serves as a placeholder; it becomes the closing bracket here.
  sql.back() = ')';
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (rc == 0) return TQ_SUCCESS;
  // The caller gets the general code, while the Oracle number stays in the session's error record.
  S_statement_failed(session, "db_sqltype_create_index_by_param()", sql, rc);
  return TQ_DBMS_ERROR;
}

int DB_sqltype_create_index(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  DBTUNE_LAYER_CONFIG config{};
  if (int rc = S_keyword(session, layer, &config); rc != 0) return rc;
  // Runs after the keyword is read and before the create, so db_sqltype_index_params sees the
  // configuration with the defaults applied.
  db_sdo_index_defaults(&config);
  return db_sqltype_create_index(session, layer, &config);
}

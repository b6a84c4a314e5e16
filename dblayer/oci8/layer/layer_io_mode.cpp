// The switches of a layer between load-only and normal I/O mode: load-only drops the layer's
// indexes and disables its cascade trigger; normal mode checks the loaded data with the
// feature table's primary key and the business table's foreign key (offending rows go to
// owner.VEK_EXCEPTIONS), rebuilds the grid index and re-creates every index. NORMALIZED layers
// drop and re-create the indexes of their geometry and tile tables and rebuild the tiles. The
// mode bit itself is stored by the LAYERS writers. SDO_GEOMETRY column layers get their
// geometry metadata row and their Oracle Spatial index back.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/layer/layer_enable.h"
#include "dblayer/oci8/layer/layer_tables.h"
#include "dblayer/oci8/sdo/sdo_feature.h"
#include "dblayer/oci8/sdo/sdo_index.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "vek/db_layer_tables.h"
#include "vek/db_layer_verify.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

constexpr const char* kTrigger = "SPCOL_DEL_CASCADE";
constexpr int kOraKeyExists = 2260;
constexpr int kOraConstraintExists = 2275;

struct S_LAYER {
  const TQ_LAYERINFO& layer;
  const TQ_REGINFO& reg;
  int32_t kind;
  bool versioned;
  std::string feature;  // owner.F<n>
  std::string table;    // owner.table
};

bool S_refused(int32_t flags) {
  return (flags & DB_STORAGE_SDO_COLUMN) != 0 && (flags & DB_STORAGE_NORMALIZED) != 0;
}

int S_refuse(DB_SESSION* session, const char* message) {
  TQS_print_debug(stderr, "%s", message);
  session->xerr.error_code = TQ_IOMODE_SWITCH_REFUSED;
  session->xerr.dbms_code = TQ_IOMODE_SWITCH_REFUSED;
  return TQ_IOMODE_SWITCH_REFUSED;
}

// The Oracle Spatial index F<n>_SQL_IX1 of an SDO_GEOMETRY feature table.
int S_drop_feature_sdo_index(DB_SESSION* session, const S_LAYER& l) {
  return db_layer_drop_feature_sdo_index(session, l.layer.layer_id);
}
// Made as the layer's creation makes it, with the parameters of the checked record and the
// keyword's Oracle Spatial options completed by their defaults.
int S_create_feature_sdo_index(DB_SESSION* session, const TQ_LAYERINFO& checked,
                               const DBTUNE_LAYER_CONFIG& config) {
  return db_sqltype_create_feature_index(session, checked, config);
}

int S_drop_rowid_index(DB_SESSION* session, const S_LAYER& l) {
  char index[DB_NAME_SIZE] = {};
  db_rowid_index_name(l.reg.registration_id, l.reg.owner, index, sizeof index);
  const int rc = DB_table_drop_index(session, nullptr, index);
  return rc == TQ_INDEX_NOEXIST ? TQ_SUCCESS : rc;
}

// The drops both switches make; their results do not matter (a missing index is normal).
void S_drop_indexes(DB_SESSION* session, const S_LAYER& l) {
  const int32_t id = l.layer.layer_id;
  if (l.kind == DB_STORAGE_NORMALIZED) {
    DB_SDO_disable_geom_index(session, l.table.c_str());
    DB_SDO_disable_index_indices(session, l.table.c_str());
  } else {
    DB_layer_disable_feat_indices(session, id);
    if (l.kind == DB_STORAGE_LONG_RAW || l.kind == DB_STORAGE_BLOB)
      DB_layer_disable_spix_indices(session, id);
    else if (l.kind == DB_STORAGE_SDO_OBJECT)
      S_drop_feature_sdo_index(session, l);
  }
  DB_layer_disable_attr_indices(session, id);
  S_drop_rowid_index(session, l);
  if (l.versioned) DB_layer_disable_adds_indices(session, id, l.reg.registration_id);
  db_clear_xerr(session);
}

int S_load_only(DB_SESSION* session, S_LAYER& l) {
  if (S_refused(l.layer.layer_flags))
    return S_refuse(session,
                    "DB_layer_set_load_only_mode:: \n\t\t Error: LOAD-to-NORMAL Operation is not "
                    "supported for EXTERNAL-Normalized/Spatial Type layers.\n");
  if (l.kind < 0) return l.kind;
  if (!l.versioned) {
    if (int rc = db_disable_user_trigger(session, l.layer.owner, kTrigger, l.layer.layer_id);
        rc != 0)
      return rc;
  }
  switch (l.kind) {
    case DB_STORAGE_NORMALIZED:
    case DB_STORAGE_LONG_RAW:
    case DB_STORAGE_BLOB:
    case DB_STORAGE_SDO_OBJECT:
      S_drop_indexes(session, l);
      return TQ_SUCCESS;
    case DB_STORAGE_SDO_COLUMN: {
      const int rc = DB_layer_disable_attr_indices(session, l.layer.layer_id);
      return rc == TQ_INDEX_NOEXIST ? TQ_SUCCESS : rc;
    }
    default:
      return TQ_SUCCESS;
  }
}

// ---- The constraint check of the loaded data ----------------------------------------------

// Records a failed constraint statement: the Oracle number as DBMS code, the object's name
// appended to the text, the transaction rolled back; -51.
int S_constraint_failed(DB_SESSION* session, const char* function, int ora,
                        const std::string& sql, const std::string& name) {
  TQS_print_debug(stderr, "%s ExImmed Error (%d)\n", function, ora);
  TQS_print_debug(stderr, "SQL stmt <%s>\n", sql.c_str());
  session->xerr.error_code = TQ_DBMS_ERROR;
  session->xerr.dbms_code = ora;
  db_append_xerr_text(session, name.c_str());
  const TQ_ERROR kept = session->xerr;
  db_rollback(session);
  session->xerr = kept;
  return TQ_DBMS_ERROR;
}

// Oracle number of a one-shot DDL statement, 0 on success.
int S_ddl(DB_SESSION* session, const std::string& sql) {
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  return rc < 0 ? -rc : rc;
}

// Creates owner.VEK_EXCEPTIONS, or empties it when it exists: 0 or an Oracle number.
int S_create_Exceptions_table(DB_SESSION* session, const char* owner) {
  int rc = S_ddl(session,
                 format("CREATE TABLE %s.VEK_EXCEPTIONS (row_id rowid, owner varchar2(30), "
                        "table_name varchar2(30), constraint varchar2(30)) STORAGE (initial 10K "
                        "next 10K minextents 2 maxextents 249)",
                        owner));
  if (rc == 0) {
    db_commit(session);
    return 0;
  }
  if (rc == DB_ORA_NAME_IN_USE) return S_ddl(session, format("DELETE FROM %s.VEK_EXCEPTIONS", owner));
  TQS_print_debug(stderr, "S_create_Exceptions_table Error(%d).\n", session->xerr.dbms_code);
  return rc;
}

std::string S_using_index(const DBTUNE_LAYER_CONFIG& config, bool keyword) {
  if (!keyword || config.hit_count < vek::db::kHitCountFound || config.F_INDEX_FID[0] == '\0')
    return "";
  return format(" USING INDEX %s", config.F_INDEX_FID);
}

std::string S_add_primary_text(const S_LAYER& l, const std::string& using_index) {
  return format("ALTER TABLE %s ADD CONSTRAINT F%d_PK PRIMARY KEY (FID) ", l.feature.c_str(),
                l.layer.layer_id) +
         using_index + format(" EXCEPTIONS INTO %s.VEK_EXCEPTIONS", l.layer.owner);
}

int S_enable_primary_constraint(DB_SESSION* session, const S_LAYER& l,
                                const std::string& using_index) {
  const std::string enable =
      format("ALTER TABLE %s ENABLE CONSTRAINT F%d_PK ", l.feature.c_str(), l.layer.layer_id) +
      using_index;
  if (S_ddl(session, enable) == 0) return TQ_SUCCESS;
  db_drop_primary_constraint(session, l.layer.layer_id);
  const std::string add = S_add_primary_text(l, using_index);
  if (int ora = S_ddl(session, add); ora != 0)
    return S_constraint_failed(session, "S_enable_primary_constraint()", ora, add,
                               format("F%d_PK", l.layer.layer_id));
  return TQ_SUCCESS;
}

int S_add_primary_constraint(DB_SESSION* session, const S_LAYER& l,
                             const DBTUNE_LAYER_CONFIG& config) {
  // A positive Oracle number here would read as success to the callers.
  if (int ora = S_create_Exceptions_table(session, l.layer.owner); ora != 0) {
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = ora;
    return TQ_DBMS_ERROR;
  }
  const std::string using_index = S_using_index(config, l.layer.config_keyword[0] != '\0');
  const std::string add = S_add_primary_text(l, using_index);
  const int ora = S_ddl(session, add);
  if (ora == 0) return TQ_SUCCESS;
  if (ora == kOraConstraintExists || ora == kOraKeyExists)
    return S_enable_primary_constraint(session, l, using_index);
  return S_constraint_failed(session, "S_add_primary_constraint()", ora, add, l.feature + "_PK");
}

int S_add_foreign_key_constraint(DB_SESSION* session, const S_LAYER& l) {
  const int32_t n = l.layer.layer_id;
  const std::string name = format("A%d_FK1", n);
  const std::string add =
      format("ALTER TABLE %s ADD CONSTRAINT A%d_FK1 FOREIGN KEY (%s) REFERENCES %s EXCEPTIONS "
             "INTO %s.VEK_EXCEPTIONS",
             l.table.c_str(), n, l.layer.spatial_column, l.feature.c_str(), l.layer.owner);
  int ora = S_ddl(session, add);
  if (ora == 0) return TQ_SUCCESS;
  if (ora != kOraConstraintExists)
    return S_constraint_failed(session, "S_add_foreign_key_constraint()", ora, add, name);
  const std::string enable = format("ALTER TABLE %s ENABLE CONSTRAINT A%d_FK1 EXCEPTIONS INTO %s.VEK_EXCEPTIONS",
                                    l.table.c_str(), n, l.layer.owner);
  if ((ora = S_ddl(session, enable)) != 0)
    return S_constraint_failed(session, "S_enable_foreign_constraint()", ora, enable, name);
  return TQ_SUCCESS;
}

int S_check_layer_constraints(DB_SESSION* session, const S_LAYER& l,
                              const DBTUNE_LAYER_CONFIG& config) {
  if (int rc = S_add_primary_constraint(session, l, config); rc != 0) return rc;
  if (int rc = S_add_foreign_key_constraint(session, l); rc != 0) return rc;
  const std::string disable = format("ALTER TABLE %s DISABLE PRIMARY KEY CASCADE", l.feature.c_str());
  if (int ora = S_ddl(session, disable); ora != 0)
    return S_constraint_failed(session, "S_disable_primary_constraint()", ora, disable,
                               l.feature + "_PK");
  return TQ_SUCCESS;
}

int S_layer_enable_rowid_index(DB_SESSION* session, const S_LAYER& l) {
  DBTUNE_LAYER_CONFIG config{};
  const bool keyword = l.reg.config_keyword[0] != '\0';
  if (keyword) {
    if (int rc = db_dbtune_get_layer_config(session, &config, l.reg.config_keyword); rc != 0)
      return rc;
    if (config.hit_count < vek::db::kHitCountFound) return TQ_DBTUNE_KEYWORD_EMPTY;
  }
  char index[DB_NAME_SIZE] = {};
  db_rowid_index_name(l.reg.registration_id, l.reg.owner, index, sizeof index);
  std::string sql = format("CREATE UNIQUE INDEX %s on %s.%s (%s) ", index, l.reg.owner,
                           l.reg.table_name, l.reg.rowid_column);
  if (keyword && config.B_INDEX_ROWID[0] != '\0') sql += config.B_INDEX_ROWID;
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
  if (rc == 0) return rc;
  TQS_print_debug(stderr, "S_layer_enable_rowid_index Execute Error (%d) creating index %s\n",
                  session->xerr.dbms_code, index);
  TQS_print_debug(stderr, "SQL stmt <%s>\n", sql.c_str());
  db_append_xerr_text(session, index);
  return rc;
}

// The row-id index, when the registration names a row-id column; one that is there already
// counts as made.
int S_restore_rowid_index(DB_SESSION* session, const S_LAYER& l) {
  if (l.reg.rowid_column[0] == '\0') return TQ_SUCCESS;
  const int rc = S_layer_enable_rowid_index(session, l);
  return rc == TQ_INDEX_EXISTS ? TQ_SUCCESS : rc;
}

// Normal mode of a NORMALIZED layer: the geometry-row index, the tile index rebuilt from the
// geometry rows and its two indexes, then the business table's indexes.
int S_enable_normalized_layer(DB_SESSION* session, const S_LAYER& l,
                              const DBTUNE_LAYER_CONFIG& config) {
  S_drop_indexes(session, l);
  const int32_t id = l.layer.layer_id;
  const char* table = l.table.c_str();
  if (int rc = DB_SDO_enable_geom_index(session, id, table, &config); rc != 0) return rc;
  if (int rc = DB_SDO_PopulateIndex(session, id, table); rc != 0) return rc;
  if (int rc = DB_SDO_enable_index_indices(session, id, table, &config); rc != 0) return rc;
  if (int rc = DB_layer_enable_attr_indices(session, &l.layer); rc != 0) return rc;
  if (int rc = S_restore_rowid_index(session, l); rc != 0) return rc;
  if (l.versioned) {
    if (int rc = DB_layer_enable_adds_indices(session, &l.layer, l.reg.registration_id); rc != 0)
      return rc;
  }
  db_clear_xerr(session);
  return TQ_SUCCESS;
}

// Normal mode of an SDO_GEOMETRY column layer: the column's geometry metadata row (made from
// the layer when there is none), then its Oracle Spatial index A<n>_IX1 dropped and, with the
// build flag, created again with the parameters the checked record asks for.
int S_enable_sdo_column_layer(DB_SESSION* session, const S_LAYER& l, const TQ_LAYERINFO& checked,
                              bool build, int* warning) {
  const TQ_LAYERINFO& layer = l.layer;
  DBTUNE_LAYER_CONFIG config{};
  if (int rc = db_dbtune_get_layer_config(
          session, &config, layer.config_keyword[0] != '\0' ? layer.config_keyword : "DEFAULTS");
      rc != 0)
    return rc;
  int rc = db_sqltype_ensure_layer_sdo_geom_metadata(session, layer, config);
  if (rc != 0) return rc;
  rc = DB_layer_disable_attr_indices(session, layer.layer_id);
  if (rc != 0 && rc != TQ_INDEX_NOEXIST) return rc;
  db_clear_xerr(session);
  if (!build) return TQ_SUCCESS;
  db_sdo_index_defaults(&config);
  rc = db_sqltype_create_index(session, &checked, &config);
  if (rc == TQ_SPATIAL_INDEX_NOT_BUILT) {
    *warning = rc;
    return TQ_SUCCESS;
  }
  // The index statement reports a failed statement by its positive Oracle number, which the
  // callers would read as success.
  if (rc > 0) {
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = rc;
    return TQ_DBMS_ERROR;
  }
  return rc;
}

// After a failure of normal mode: every index the switch dropped is made again as far as it
// can be, so that the layer is never left without them (a NORMALIZED layer's tiles stay as
// the failure left them). The ones
// made before the failure are dropped first (each group is made whole or stops at its first
// failure); an index the loaded data refuses stays missing. The session's error record keeps
// the failure.
void S_restore_dropped_indexes(DB_SESSION* session, const S_LAYER& l, const TQ_LAYERINFO& checked,
                               const DBTUNE_LAYER_CONFIG& config, bool build) {
  const TQ_ERROR kept = session->xerr;
  const int32_t id = l.layer.layer_id;
  S_drop_indexes(session, l);
  if (l.kind == DB_STORAGE_NORMALIZED) {
    DB_SDO_enable_geom_index(session, id, l.table.c_str(), &config);
    DB_SDO_enable_index_indices(session, id, l.table.c_str(), &config);
  } else {
    DB_layer_enable_feat_indices(session, id);
    if (build) {
      if (l.kind == DB_STORAGE_SDO_OBJECT)
        S_create_feature_sdo_index(session, checked, config);
      else
        DB_layer_enable_spix_indices(session, id);
    }
  }
  DB_layer_enable_attr_indices(session, &l.layer);
  S_restore_rowid_index(session, l);
  if (l.versioned) DB_layer_enable_adds_indices(session, &l.layer, l.reg.registration_id);
  session->xerr = kept;
}

// Normal mode of the feature-table kinds once the indexes are dropped: the key check, the
// spatial index (grid rebuild or Oracle Spatial), then every index.
int S_enable_feature_table_layer(DB_SESSION* session, const S_LAYER& l,
                                 const TQ_LAYERINFO& checked, const DBTUNE_LAYER_CONFIG& config,
                                 bool build) {
  if (int rc = S_check_layer_constraints(session, l, config); rc != 0) return rc;
  if (build) {
    int rc = TQ_SUCCESS;
    if (l.kind == DB_STORAGE_LONG_RAW || l.kind == DB_STORAGE_BLOB)
      rc = DB_layer_generate_spix(session, &l.layer, 1);
    else if (l.kind == DB_STORAGE_SDO_OBJECT)
      rc = S_create_feature_sdo_index(session, checked, config);
    if (rc != 0) return rc;
  }
  if (int rc = DB_layer_enable_feat_indices(session, l.layer.layer_id); rc != 0) return rc;
  if (int rc = DB_layer_enable_attr_indices(session, &l.layer); rc != 0) return rc;
  if (int rc = S_restore_rowid_index(session, l); rc != 0) return rc;
  // An SDO_GEOMETRY feature table has no S<n>: Oracle Spatial indexes its objects.
  if (build && l.kind != DB_STORAGE_SDO_OBJECT) {
    if (int rc = DB_layer_enable_spix_indices(session, l.layer.layer_id); rc != 0) return rc;
  }
  if (l.versioned) {
    if (int rc = DB_layer_enable_adds_indices(session, &l.layer, l.reg.registration_id); rc != 0)
      return rc;
  }
  return TQ_SUCCESS;
}

int S_normal(DB_SESSION* session, S_LAYER& l) {
  DBTUNE_LAYER_CONFIG config{};
  if (l.layer.config_keyword[0] != '\0') {
    if (int rc = db_dbtune_get_layer_config(session, &config, l.layer.config_keyword); rc != 0)
      return rc;
  }
  if (l.kind < 0) return l.kind;
  if (S_refused(l.layer.layer_flags))
    return S_refuse(session,
                    "DB_set_normal_io_mode: \n\t\t Error: LOAD-to-NORMAL Operation is not "
                    "supported for this External-Normalized layer.\n");
  bool build = true;
  int warning = TQ_SUCCESS;
  TQ_LAYERINFO checked = l.layer;
  // The tile index of a NORMALIZED layer takes no grid parameters.
  const int verified = l.kind == DB_STORAGE_NORMALIZED
                           ? TQ_SUCCESS
                           : DB_layer_verify_spatial_index_parameters(&checked);
  if (verified == TQ_SPATIAL_INDEX_NOT_BUILT) {
    TQS_print_debug(stderr,
                    "DB_layer_set_normal_io_mode: \n\tCouldn't build spatial index with "
                    "parameters (%.3f, %.3f, %.3f).\n",
                    l.layer.grid_sizes[0], l.layer.grid_sizes[1], l.layer.grid_sizes[2]);
    build = false;
    warning = verified;
  } else if (verified != 0) {
    return verified;
  } else if (l.layer.grid_sizes[0] == -1.0 && l.kind != DB_STORAGE_NORMALIZED) {
    build = false;
  }
  if (!l.versioned && l.kind != DB_STORAGE_SDO_COLUMN) {
    if (int rc = db_enable_user_trigger(session, l.layer.owner, kTrigger, l.layer.layer_id);
        rc != 0)
      return rc;
  }
  if (l.kind == DB_STORAGE_NORMALIZED) {
    const int rc = S_enable_normalized_layer(session, l, config);
    if (rc != 0) S_restore_dropped_indexes(session, l, checked, config, build);
    return rc;
  }
  if (l.kind == DB_STORAGE_SDO_COLUMN) {
    const int rc = S_enable_sdo_column_layer(session, l, checked, build, &warning);
    return rc != 0 ? rc : warning;
  }
  S_drop_indexes(session, l);
  if (int rc = S_enable_feature_table_layer(session, l, checked, config, build); rc != 0) {
    S_restore_dropped_indexes(session, l, checked, config, build);
    return rc;
  }
  db_clear_xerr(session);
  return warning;
}

template <typename Body>
int S_switch(DB_SESSION* session, const TQ_LAYERINFO* layer, const TQ_REGINFO* registration,
             Body body) {
  if (session == nullptr || layer == nullptr || registration == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    char feature[DB_NAME_SIZE] = {};
    char table[DB_NAME_SIZE] = {};
    db_layer_feature_table_name(layer, feature, sizeof feature, 1);
    db_layer_qualified_name(layer, table, sizeof table);
    S_LAYER l{*layer,
              *registration,
              db_layer_storage_kind(layer->layer_flags),
              (registration->object_flags & TQ_REG_MULTIVERSION) != 0,
              feature,
              table};
    return body(session, l);
  });
}

}  // namespace

extern "C" int DB_layer_set_load_only_mode(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                           const TQ_REGINFO* registration) {
  return S_switch(session, layer, registration, S_load_only);
}

extern "C" int DB_layer_set_normal_io_mode(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                           const TQ_REGINFO* registration) {
  return S_switch(session, layer, registration, S_normal);
}

// The SDO_GEOMETRY column steps of spatially enabling a business table. Nothing the table
// held is lost on the way: a one-column table of another type is made again only while it
// is empty, an existing LONG RAW annotation column keeps its values through the LONG RAW to
// BLOB conversion, and a failed OBJECTID step takes back only the columns this call added.
#include "dblayer/oci8/layer/layer_enable_sdo.h"

#include <cstdio>
#include <memory>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/sdo/sdo_index.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/sdo/sdo_rowid.h"
#include "dblayer/oci8/sdo/sdo_sqltype.h"
#include "vek/db_instance.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

constexpr const char kSdoType[] = "MDSYS.SDO_GEOMETRY";
constexpr const char kCadColumn[] = "TQ_ANNO_CAD_DATA";
constexpr const char kTextColumn[] = "TQ_ANNO_TEXT";
constexpr int32_t kNoAnnoColumns = 0x20;
constexpr int32_t kAnnotation = 0x200000;
constexpr int32_t kCadData = 0x400000;
constexpr int32_t kLoadOnly = 0x100000;
constexpr uint16_t kOraLongRaw = 24;
constexpr uint16_t kOraNamedType = 108;

int S_ddl(DB_SESSION* session, const std::string& sql) {
  return db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
}

// A failed statement's Oracle number as -51 in the session's record.
int S_dbms_failure(DB_SESSION* session, int ora) {
  if (ora > 0) session->xerr.dbms_code = ora;
  session->xerr.error_code = TQ_DBMS_ERROR;
  return TQ_DBMS_ERROR;
}

// Describes the first column of sql into *desc: 0, or the Oracle number of the failure (the
// prepare's or the describe's).
int S_describe_first(DB_SESSION* session, const std::string& sql, DB_COLUMN_DESC* desc,
                     int32_t* count = nullptr) {
  vek::db::SdaGuard g(session);
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) {
    const int ora = db_sda_get_error(&g.sda).ora_code;
    return ora > 0 ? ora : TQ_DBMS_ERROR;
  }
  if (db_sda_execute_stmt(&g.sda, 0, DB_EXEC_DESCRIBE) != 0) {
    const int ora = db_sda_get_error(&g.sda).ora_code;
    return ora > 0 ? ora : TQ_DBMS_ERROR;
  }
  if (int rc = db_sda_describe_column(&g.sda, desc, 1); rc != 0) return rc;
  if (count != nullptr) {
    *count = 1;
    DB_COLUMN_DESC more{};
    while (db_sda_describe_column(&g.sda, &more, *count + 1) == 0) ++*count;
  }
  return 0;
}

// Takes back the geometry columns this call added (the user's table stays).
void S_undo_added_columns(DB_SESSION* session, const std::string& business, const char* adds,
                          bool versioned, const char* column) {
  const TQ_ERROR kept = session->xerr;
  S_ddl(session, format("ALTER TABLE %s DROP COLUMN %s", business.c_str(), column));
  if (versioned) S_ddl(session, format("ALTER TABLE %s DROP COLUMN %s", adds, column));
  session->xerr = kept;
}

// The one-column table of another type made again as the geometry column with OBJECTID.
int S_recreate_spatial_type_table(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                  const std::string& business, TQ_REGINFO* registration,
                                  const char* adds) {
  TQ_COLUMN_DEF column{};
  vek::db::store(column.column_name, sizeof column.column_name, layer.spatial_column);
  column.column_type = TQ_SHAPE;
  column.nulls_allowed = 1;
  DB_COLUMN_DESC desc{};
  desc.data_type = kOraNamedType;
  vek::db::store(desc.schema_name, sizeof desc.schema_name, "MDSYS");
  vek::db::store(desc.type_name, sizeof desc.type_name, "SDO_GEOMETRY");
  vek::db::store(desc.name, sizeof desc.name, layer.spatial_column);
  if (int rc = DB_table_create_using_dbmstypes(session, business.c_str(), 1, &column,
                                               layer.config_keyword, 0, &desc);
      rc != 0) {
    TQS_print_debug(stderr, "S_recreate_spatial_type_table::Error creating table(%d).\n", rc);
    return rc;
  }
  // An empty table with only the geometry column is what the caller had asked for: it stays
  // when the row-id column cannot be added.
  return db_sqltype_add_objectid_column(session, &layer, business.c_str(), adds, registration);
}

// A one-column table whose column is of another type: made again while it is empty.
int S_convert_single_column_table(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                  const std::string& business, TQ_REGINFO* registration,
                                  bool versioned, const char* adds) {
  DB_COLUMN_DESC first{};
  int32_t count = 0;
  if (int ora =
          S_describe_first(session, format("SELECT * FROM %s", business.c_str()), &first, &count);
      ora != 0)
    return S_dbms_failure(session, ora);
  if (count != 1) return TQ_SUCCESS;
  if (registration->registration_id == 0 && registration->table_name[0] == '\0') {
    TQS_print_debug(stderr, "S_alter_spatial_column:: Business table is not registed \n");
    return TQ_TABLE_NOT_REGISTERED;
  }
  if (first.data_type != 2 && first.data_type != 3) {
    TQS_print_debug(stderr, "S_alter_spatial_column:: spatial column not INTEGER type. \n");
    return TQ_INVALID_COLUMN_TYPE;
  }
  int32_t rows = 0;
  if (int rc = vek::db::select_int(
          session, format("SELECT COUNT(*) FROM %s", business.c_str()).c_str(), &rows);
      rc != 0)
    return rc;
  if (rows > 0) {
    TQS_print_debug(stderr, "S_alter_spatial_column:: %s holds %d rows; it is not made again.\n",
                    business.c_str(), rows);
    return TQ_SPATIAL_COLUMN_NOT_EMPTY;
  }
  if (int rc = DB_table_drop(session, business.c_str()); rc != 0) {
    TQS_print_debug(
        stderr, "S_enable_spatial_type_column:: Attempted to drop table and re-create(%d)\n", rc);
    return rc;
  }
  if (int rc = S_recreate_spatial_type_table(session, layer, business, registration, adds); rc != 0)
    return rc;
  if (versioned) {
    if (int ora =
            S_ddl(session, format("ALTER TABLE %s DROP COLUMN %s", adds, layer.spatial_column));
        ora != 0) {
      TQS_print_debug(stderr, "S_alter_spatial_column::Error dropping adds column (%d)\n", ora);
      return S_dbms_failure(session, ora);
    }
    if (int ora = S_ddl(session,
                        format("ALTER TABLE %s ADD %s %s", adds, layer.spatial_column, kSdoType));
        ora != 0)
      return S_dbms_failure(session, ora);
  }
  return TQ_SUCCESS;
}

// ALTER TABLE ... ADD of one annotation column; an existing one is no failure.
int S_add_anno_column(DB_SESSION* session, const char* table, const char* column, const char* type,
                      bool* existed) {
  const int ora = S_ddl(session, format("ALTER TABLE %s ADD %s %s", table, column, type));
  if (existed != nullptr) *existed = ora == DB_ORA_COLUMN_EXISTS;
  if (ora == 0 || ora == DB_ORA_COLUMN_EXISTS) return TQ_SUCCESS;
  TQS_print_debug(stderr, "S_alter_spatial_column::Error adding %s column (%d)\n", column, ora);
  return S_dbms_failure(session, ora);
}

int S_annotation_columns(DB_SESSION* session, const TQ_LAYERINFO& layer,
                         const std::string& business, bool versioned, const char* adds) {
  const int32_t flags = layer.layer_flags;
  if ((flags & kNoAnnoColumns) != 0 || (flags & (kAnnotation | kCadData)) == 0) return TQ_SUCCESS;
  bool existed = false;
  if (int rc = S_add_anno_column(session, business.c_str(), kCadColumn, "BLOB", &existed); rc != 0)
    return rc;
  if (existed) {
    // A LONG RAW column of that name keeps its values as BLOB.
    DB_COLUMN_DESC desc{};
    if (int ora = S_describe_first(
            session, format("SELECT %s FROM %s", kCadColumn, business.c_str()), &desc);
        ora != 0)
      return S_dbms_failure(session, ora);
    if (desc.data_type == kOraLongRaw) {
      int converted = 0;
      if (int rc =
              db_convert_binary_table_columns(session, layer.owner, layer.table_name, kOraLongRaw,
                                              session->host_config.autocommit_interval, &converted);
          rc != 0) {
        TQS_print_debug(stderr, "S_alter_spatial_column::Error converting %s column (%d)\n",
                        kCadColumn, rc);
        return rc > 0 ? S_dbms_failure(session, rc) : rc;
      }
    }
  }
  if ((flags & kAnnotation) != 0) {
    if (int rc =
            S_add_anno_column(session, business.c_str(), kTextColumn, "VARCHAR2(256)", nullptr);
        rc != 0)
      return rc;
  }
  if (versioned) {
    if (int rc = S_add_anno_column(session, adds, kCadColumn, "BLOB", nullptr); rc != 0) return rc;
    if ((flags & kAnnotation) != 0) {
      if (int rc = S_add_anno_column(session, adds, kTextColumn, "VARCHAR2(256)", nullptr); rc != 0)
        return rc;
    }
  }
  return TQ_SUCCESS;
}

// The geometry metadata row (made from the layer when there is none) and the index.
int S_metadata_and_index(DB_SESSION* session, const TQ_LAYERINFO& layer) {
  DBTUNE_LAYER_CONFIG config{};
  if (int rc = db_dbtune_get_layer_config(
          session, &config, layer.config_keyword[0] != '\0' ? layer.config_keyword : "DEFAULTS");
      rc != 0)
    return rc;
  bool inserted = false;
  int rc = db_sqltype_ensure_layer_sdo_geom_metadata(session, layer, config, &inserted);
  if (rc != 0) return rc;
  db_sdo_index_defaults(&config);
  rc = db_sqltype_create_index(session, &layer, &config);
  // The index statement gives a failed statement's positive Oracle number.
  if (rc > 0) rc = S_dbms_failure(session, rc);
  // A row this call made goes with the index it was made for.
  if (rc != 0 && inserted)
    db_sqltype_undo_inserted_metadata(session, layer.owner, layer.table_name, layer.spatial_column,
                                      0);
  return rc;
}

}  // namespace

int db_layer_alter_sdo_column(DB_SESSION* session, const TQ_LAYERINFO& layer,
                              TQ_REGINFO* registration, bool versioned, const char* adds) {
  const std::string business = format("%s.%s", layer.owner, layer.table_name);
  const char* column = layer.spatial_column;
  DB_COLUMN_DESC desc{};
  const int described =
      S_describe_first(session, format("SELECT %s FROM %s", column, business.c_str()), &desc);
  if (described != 0 && described != DB_ORA_COLUMN_NOT_FOUND) {
    if (described == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
    return S_dbms_failure(session, described);
  }
  db_clear_xerr(session);
  bool added_here = false;
  if (described == DB_ORA_COLUMN_NOT_FOUND) {
    if (int ora = S_ddl(
            session, format("ALTER TABLE %s ADD (%s %s NULL)", business.c_str(), column, kSdoType));
        ora != 0) {
      TQS_print_debug(stderr, "S_enable_spatial_type_column::Error adding column(%d)\n", ora);
      return S_dbms_failure(session, ora);
    }
    if (versioned) {
      if (int ora = S_ddl(session, format("ALTER TABLE %s ADD %s %s", adds, column, kSdoType));
          ora != 0) {
        TQS_print_debug(stderr, "S_alter_spatial_column::Error adding %s adds column (%d)\n",
                        kSdoType, ora);
        S_undo_added_columns(session, business, adds, false, column);
        return S_dbms_failure(session, ora);
      }
    }
    added_here = true;
    if (int rc =
            db_sqltype_add_objectid_column(session, &layer, business.c_str(), adds, registration);
        rc != 0) {
      S_undo_added_columns(session, business, adds, versioned, column);
      return rc;
    }
  } else if (db_sqltype_is_sdo_geometry(desc) == 0) {
    if (int rc =
            S_convert_single_column_table(session, layer, business, registration, versioned, adds);
        rc != 0)
      return rc;
  }
  if (!added_here) {
    if (int rc = db_sqltype_find_rowid_column(session, &layer, adds, registration); rc != 0)
      return rc;
  }
  if (int rc = S_annotation_columns(session, layer, business, versioned, adds); rc != 0) return rc;
  if ((layer.layer_flags & kLoadOnly) != 0) return TQ_SUCCESS;
  return S_metadata_and_index(session, layer);
}

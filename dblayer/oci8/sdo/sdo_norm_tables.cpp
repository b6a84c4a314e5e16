// The four tables of a NORMALIZED layer: creation with their rows, storage clauses and
// indexes, the index switches of the load-only mode, the bulk tiling through the server's
// tiler, the check of the dimension table, the discovery of tables made elsewhere and the
// coordinate reference taken from their extent.
//
// Names given by callers are checked as identifiers before they go into DDL; the values of
// the dimension rows and the names handed to the tiler travel as bound values.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/layer/layer_lookup.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_instance.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Used only in the printed message when the dimension table holds more than two rows; the code
// returned then is TQ_SDO_DIMENSION_ROWS.
constexpr int kOraTooManyRows = 1422;
// Inclusive upper bounds in bytes of size classes 1 to 3 in db_sdo_geom_storage; a larger table is
// class 4, whose initial extent is kSize3 itself.
constexpr double kSize1 = 1048576.0;     // 0x100000
constexpr double kSize2 = 10485760.0;    // 0xA00000
constexpr double kSize3 = 104857600.0;   // 0x6400000

// A null record and one with hit_count 0 are treated alike, so callers fall back to built-in
// defaults or leave the storage clause out.
bool S_has_rows(const DBTUNE_LAYER_CONFIG* config) {
  return config != nullptr && config->hit_count > 0;
}

// Toward zero, after rounding to double precision.
int32_t S_trunc(double value) {
  // The volatile store drops any extra register precision, so the truncation gives the same
  // integer on each platform. The clamp below keeps the cast defined for large sizes, since
  // converting a double beyond the int32_t range is undefined.
  const volatile double v = value;
  if (v >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(v);
}

// The numbers carry no K or M, so Oracle reads them as bytes. The leading space lets the clause be
// appended straight after a closing parenthesis.
std::string S_storage_clause(int32_t initial, int32_t next) {
  return format(" STORAGE (INITIAL %d NEXT %d)", initial, next);
}

// A statement whose failure is recorded in the session and reported as -51 (never as the
// positive Oracle number).
int S_run(DB_SESSION* session, const std::string& sql) {
  // A positive result is the Oracle number itself. It is copied into the session only when no code
  // is there yet, because the callers print session->xerr.dbms_code after a failure and a more
  // detailed record must not be overwritten.
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (rc == 0) return TQ_SUCCESS;
  if (rc > 0 && session->xerr.dbms_code == 0) {
    DB_OCI_ERROR error{};
    error.ora_code = rc;
    db_set_dbms_error(session, error);
  }
  return TQ_DBMS_ERROR;
}

// The Oracle number of a one-shot statement: 0, or the positive number (the session's record
// holds the error of a failed execute).
int S_run_ora(DB_SESSION* session, const std::string& sql) {
  // Unlike S_run this hands the Oracle number back, so that callers can accept particular errors,
  // such as a missing index, as success.
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (rc >= 0) return rc;
  // The session may hold the code with either sign, hence the absolute value. Without a recorded
  // code the negated result is returned, so a failure never comes back as 0.
  return session->xerr.dbms_code != 0 ? std::abs(session->xerr.dbms_code) : -rc;
}

void S_print_sql(const char* sql) { TQS_print_debug(stderr, "SQL:\n%s\n\n", sql); }

// The two dimension rows of a keyword, bound.
int S_insert_dimension(DB_SESSION* session, const std::string& table, int32_t number,
                       double lower, double upper, double tolerance, const char* name) {
  vek::db::SdaGuard g(session);
  // One slot for each of the five placeholders in the statement below; adding a column means
  // raising this count as well.
  g.sda.bind_slots = 5;
  const std::string sql =
      format("INSERT INTO %s VALUES( :dimnum, :lb, :ub, :tolerance, :dimname)", table.c_str());
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return TQ_DBMS_ERROR;
  char dimname[8];
  // The bound length counts the terminator because SQLT_STR is a null-terminated type. The buffer
  // holds seven characters, ample for the "X" and "Y" passed by S_create_sdodim_table.
  std::snprintf(dimname, sizeof dimname, "%s", name);
  if (db_sda_bind_by_name(&g.sda, ":dimnum", &number, sizeof number, SQLT_INT, nullptr,
                          nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":lb", &lower, sizeof lower, SQLT_FLT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":ub", &upper, sizeof upper, SQLT_FLT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":tolerance", &tolerance, sizeof tolerance, SQLT_FLT, nullptr,
                          nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":dimname", dimname,
                          static_cast<int32_t>(std::strlen(dimname) + 1), SQLT_STR, nullptr,
                          nullptr) != 0) {
    // A failed bind is known only to the statement at this point, so its error is copied to the
    // session before the guard goes out of scope.
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// Clean-up after a failed creation step. The drop may set or clear the session's error, so the
// record is saved and put back, and the caller still sees the error that stopped the creation. The
// result of the drop is ignored.
void S_drop_quietly(DB_SESSION* session, const std::string& table) {
  const TQ_ERROR saved = session->xerr;
  DB_table_drop(session, table.c_str());
  session->xerr = saved;
}

// The same growth factors as in db_sdo_geom_storage, looked up by class so that the tile table is
// sized in step with the geometry table. Change both places together.
double S_class_factor(int32_t size_class) {
  switch (size_class) {
    case 1:
    case 2: return 1.5;
    case 3: return 1.2;
    default: return 1.15;
  }
}

// A DROP INDEX of the load-only switch: 0 also when the index is missing, else -1 with the
// Oracle number as the session's code.
int S_drop_index(DB_SESSION* session, const std::string& index, const char* caller) {
  const int ora = S_run_ora(session, "DROP INDEX " + index);
  // A missing index counts as dropped, so the switch to load-only mode can be repeated, also after
  // a run that stopped halfway.
  if (ora == 0 || ora == DB_ORA_INDEX_NOT_FOUND) return TQ_SUCCESS;
  session->xerr.error_code = ora;
  TQS_print_debug(stderr, "%s ExImmed Error (%d)\n", caller, ora);
  return TQ_FAILURE;
}

}  // namespace

// ---- Names and keyword values -------------------------------------------------------------

bool db_sdo_name_ok(const char* name) {
  // Creation applies this test to the bare table and owner names and again to the joined
  // owner.table, so the length limit has to leave room for the joined form.
  return name != nullptr && name[0] != '\0' && std::strlen(name) < 160 &&
         vek::db::is_table_identifier(name);
}

// The suffix brings its own underscore: "_SDODIM" gives owner.table_SDODIM. The parts are only
// joined here, not checked.
std::string db_sdo_table_name(const TQ_LAYERINFO& layer, const char* suffix) {
  return format("%s.%s%s", layer.owner, layer.table_name, suffix);
}

int32_t db_sdo_config_ordcnt(const DBTUNE_LAYER_CONFIG* config) {
  // A negative ORDCNT means the keyword was not set. The default of 16 ordinates gives 8
  // coordinate pairs in each _SDOGEOM row.
  return S_has_rows(config) && config->ORDCNT >= 0 ? config->ORDCNT : 16;
}

int32_t db_sdo_config_level(const DBTUNE_LAYER_CONFIG* config) {
  // As with ORDCNT, a negative value means not set; level 0 is a real setting and is kept.
  return S_has_rows(config) && config->TESSELLATION >= 0 ? config->TESSELLATION : 2;
}

// ---- Creation ------------------------------------------------------------------------------

int32_t db_sdo_geom_storage(int32_t feature_count, int32_t average_points, std::string* table_clause,
                            std::string* index_clause) {
  // Worked example: 1000 features of 10 points give 155000 + 80000 = 235000 bytes, which is class
  // 1 with factor 1.5. The table gets INITIAL 352500 NEXT 88125 and the index INITIAL 18000 NEXT
  // 4500. The computation runs in double because the products can exceed the int32_t range.
  const double n = feature_count;
  const double size = std::trunc(n * 155.0) + std::trunc(static_cast<double>(average_points) * 8.0 * n);
  int32_t cls = 4;
  double factor = 1.15;
  if (size <= kSize1) {
    cls = 1;
    factor = 1.5;
  } else if (size <= kSize2) {
    cls = 2;
    factor = 1.5;
  } else if (size <= kSize3) {
    cls = 3;
    factor = 1.2;
  }
  // Class 4 does not scale with the estimate: INITIAL stays at 104857600 and NEXT is 15 percent of
  // it, 15728640. The smaller classes replace both values below, with NEXT at a quarter of
  // INITIAL.
  int32_t initial = static_cast<int32_t>(kSize3);
  int32_t next = S_trunc(kSize3 * 0.15);
  if (cls != 4) {
    initial = S_trunc(size * factor);
    next = S_trunc(initial * 0.25);
  }
  // The index is sized by the number of features alone, at 12 bytes each before the factor; the
  // average point count plays no part.
  const int32_t index_initial = S_trunc(n * 12.0 * factor);
  *table_clause = S_storage_clause(initial, next);
  *index_clause = S_storage_clause(index_initial, S_trunc(index_initial * 0.25));
  // The class goes back to the caller because db_sdo_index_storage needs it to pick the same
  // factor for the tile table.
  return cls;
}

// Fills the clauses in a fixed order that S_create_sdoindex_table relies on: the tile table, its
// (sdo_code, sdo_gid) index, its (sdo_gid) index. For 1000 features of class 1 the base count is
// 1600, giving INITIAL values of 240000, 33600 and 28800, each with a NEXT of one quarter.
void db_sdo_index_storage(int32_t feature_count, int32_t size_class, std::string clauses[3]) {
  const double c = S_trunc(feature_count * 1.6);
  const double factor = S_class_factor(size_class);
  const int32_t sizes[3] = {S_trunc(c * 100.0 * factor), S_trunc(c * 14.0 * factor),
                            S_trunc(c * 12.0 * factor)};
  for (int i = 0; i < 3; ++i) clauses[i] = S_storage_clause(sizes[i], S_trunc(sizes[i] * 0.25));
}

// Builds the table and index statements side by side, so that both get their storage from the same
// source, then runs the table first. *size_class is written only when feature_count is at least 1;
// otherwise the caller's value stays.
int S_create_sdogeom_table(DB_SESSION* session, const char* table, int32_t layer_flags,
                           int32_t feature_count, int32_t average_points,
                           const DBTUNE_LAYER_CONFIG* config, int32_t* size_class,
                           int32_t load_only, int32_t ordcnt) {
  if (!db_sdo_name_ok(table)) return TQ_TABLE_NOEXIST;
  // Integer division, so an odd ordinate count loses its last ordinate. With 16 the columns run
  // from SDO_X1, SDO_Y1 to SDO_X8, SDO_Y8, each pair followed by its Z_ and M_ column when the
  // layer has them.
  const int32_t pairs = ordcnt / 2;
  std::string sql = format("CREATE TABLE %s_SDOGEOM", table);
  sql += "(SDO_GID number NOT NULL, SDO_ESEQ number NOT NULL, SDO_ETYPE number NOT NULL, "
         "SDO_SEQ number NOT NULL, ";
  for (int32_t i = 1; i <= pairs; ++i) {
    sql += format(" %s%d number %s,%s%d number %s,", "SDO_X", i, "default NULL", "SDO_Y", i,
                  "default NULL");
    if ((layer_flags & DB_SDO_HAS_Z) != 0) sql += format(" %s%d number %s,", "Z_", i, "default NULL");
    if ((layer_flags & DB_SDO_HAS_M) != 0) sql += format(" %s%d number %s,", "M_", i, "default NULL");
  }
  // Each column definition ends in a comma, and the last one is turned into the closing
  // parenthesis. This has to come before the storage clause is appended.
  sql.back() = ')';
  std::string index = format("CREATE INDEX %s_GEOM_ ON %s_SDOGEOM (sdo_gid,sdo_eseq,sdo_seq,sdo_etype)",
                             table, table);
  // An expected feature count takes precedence over the configured clauses: the sizes are then
  // computed and F_STORAGE and F_INDEX_FID are not looked at.
  if (feature_count >= 1) {
    std::string table_clause, index_clause;
    const int32_t cls = db_sdo_geom_storage(feature_count, average_points, &table_clause, &index_clause);
    sql += table_clause;
    index += index_clause;
    if (size_class != nullptr) *size_class = cls;
  } else if (S_has_rows(config)) {
    if (config->F_STORAGE[0] != '\0') sql += std::string(" ") + config->F_STORAGE;
    if (config->F_INDEX_FID[0] != '\0') index += std::string(" ") + config->F_INDEX_FID;
  }
  if (int rc = S_run(session, sql); rc != 0) {
    TQS_print_debug(stderr, "S_create_sdogeom_table(%s_SDOGEOM) Error(%d).\n", table,
                    session->xerr.dbms_code);
    S_print_sql(sql.c_str());
    return rc;
  }
  // In load-only mode the index is left out so that rows load without index upkeep;
  // DB_SDO_enable_geom_index builds it later under the same name.
  if (load_only == 0) {
    if (int rc = S_run(session, index); rc != 0) {
      TQS_print_debug(stderr, "Error creating %s index. Error(%d).\n", table,
                      session->xerr.dbms_code);
      S_print_sql(index.c_str());
      return rc;
    }
  }
  return TQ_SUCCESS;
}

int S_create_sdolayer_table(DB_SESSION* session, const char* table, int32_t ordcnt,
                            const DBTUNE_LAYER_CONFIG* config) {
  if (!db_sdo_name_ok(table)) return TQ_TABLE_NOEXIST;
  const std::string name = format("%s_SDOLAYER", table);
  const std::string sql = format(
      "CREATE TABLE %s (SDO_ORDCNT number, SDO_LEVEL number, VERIFY_GEOMETRY varchar2(20))",
      name.c_str());
  if (int rc = S_run(session, sql); rc != 0) {
    TQS_print_debug(stderr, "S_create_sdolayer_table(%s_SDOLAYER) Error(%d).\n", table,
                    session->xerr.dbms_code);
    return rc;
  }
  const bool verify = S_has_rows(config) && config->VERIFY_GEOMETRY > 0;
  // Plain text is enough for this insert, since the values are two integers and a fixed word. The
  // table gets exactly one row here, and db_sdo_GetSDOLAYERInfo fetches one row and looks for the
  // word TRUE.
  return S_run(session, format("INSERT INTO %s VALUES( %d, %d, '%s' )", name.c_str(), ordcnt,
                               db_sdo_config_level(config), verify ? "TRUE" : "FALSE"));
}

// Reads the bounds from config without testing it: db_sdo_CreateLayerTables has already refused a
// null record, one without rows and one whose dim_status is not 0.
int S_create_sdodim_table(DB_SESSION* session, const char* table,
                          const DBTUNE_LAYER_CONFIG* config) {
  if (!db_sdo_name_ok(table)) return TQ_TABLE_NOEXIST;
  const std::string name = format("%s_SDODIM", table);
  const std::string sql = format("CREATE TABLE %s%s%s%s", name.c_str(),
                                 " (SDO_DIMNUM number NOT NULL, SDO_LB number NOT NULL,",
                                 " SDO_UB number NOT NULL, SDO_TOLERANCE number NOT NULL,",
                                 " SDO_DIMNAME varchar2(30) NOT NULL)");
  if (int rc = S_run(session, sql); rc != 0) {
    TQS_print_debug(stderr, "S_create_sdodim_table(%s_SDODIM) Error(%d).\n", table,
                    session->xerr.dbms_code);
    return rc;
  }
  // Row 1 is X and row 2 is Y, sharing one tolerance. S_sdo_CheckDimTabInfo accepts the table only
  // with exactly these two rows, so a third dimension would need a change there too.
  if (int rc = S_insert_dimension(session, name, 1, config->DIM_X_LOWER, config->DIM_X_UPPER,
                                  config->DIM_TOLERANCE, "X");
      rc != 0)
    return rc;
  return S_insert_dimension(session, name, 2, config->DIM_Y_LOWER, config->DIM_Y_UPPER,
                            config->DIM_TOLERANCE, "Y");
}

// size_class has to be the one S_create_sdogeom_table reported. It matters only when feature_count
// is positive, which is also when that function sets it.
int S_create_sdoindex_table(DB_SESSION* session, const char* table, int32_t feature_count,
                            int32_t load_only, const DBTUNE_LAYER_CONFIG* config,
                            int32_t size_class) {
  if (!db_sdo_name_ok(table)) return TQ_TABLE_NOEXIST;
  std::string sql = format("CREATE TABLE %s_SDOINDEX (SDO_GID number, SDO_CODE raw(255))", table);
  std::string gidx = format("CREATE INDEX %s_GIDX_ ON %s_SDOINDEX (sdo_code, sdo_gid)", table, table);
  std::string codex = format("CREATE INDEX %s_CODEX_ ON %s_SDOINDEX (sdo_gid)", table, table);
  if (feature_count > 0) {
    std::string clauses[3];
    db_sdo_index_storage(feature_count, size_class, clauses);
    sql += clauses[0];
    gidx += clauses[1];
    codex += clauses[2];
  } else if (S_has_rows(config)) {
    if (config->S_STORAGE[0] != '\0') sql += std::string(" ") + config->S_STORAGE;
    if (config->S_INDEX_ALL[0] != '\0') gidx += std::string(" ") + config->S_INDEX_ALL;
    if (config->S_INDEX_SP_FID[0] != '\0') codex += std::string(" ") + config->S_INDEX_SP_FID;
  }
  if (int rc = S_run(session, sql); rc != 0) {
    TQS_print_debug(stderr, "S_create_sdoindex_table(%s_SDOINDEX) Error(%d).\n", table,
                    session->xerr.dbms_code);
    TQS_print_debug(stderr, "SQL:\n<<%s>>\n\n", sql.c_str());
    return rc;
  }
  // The two tile indexes are left to DB_SDO_enable_index_indices in load-only mode.
  if (load_only != 0) return TQ_SUCCESS;
  // The first index that fails ends the creation; db_sdo_CreateLayerTables then drops the layer,
  // dimension and geometry tables.
  for (const std::string* index : {&gidx, &codex}) {
    if (int rc = S_run(session, *index); rc != 0) {
      TQS_print_debug(stderr, "Error creating %s Error(%d).\n", table, session->xerr.dbms_code);
      TQS_print_debug(stderr, "SQL:\n<<%s>>\n\n", index->c_str());
      return rc;
    }
  }
  return TQ_SUCCESS;
}

int db_sdo_CreateLayerTables(DB_SESSION* session, const TQ_LAYERINFO* layer, const char* table,
                             int32_t feature_count, int32_t average_points,
                             const DBTUNE_LAYER_CONFIG* config, int32_t load_only) {
  if (layer == nullptr || config == nullptr) return TQ_NULL_ARGUMENT;
  // A record without rows has no bounds either.
  const int32_t dimension_error = S_has_rows(config) ? config->dim_status : TQ_SDO_DIMENSIONS_MISSING;
  // Tested before the first CREATE, so a layer without dimension bounds leaves nothing behind to
  // drop.
  if (dimension_error != 0) {
    TQS_print_debug(stderr,
                    "db_sdo_CreateLayerTables: \n\t\t Error: NORMALIZED DIM. parameters: Not "
                    "delared in DBTUNE FILE.\n");
    // The record is cleared first so that it carries only the dimension error, which goes into
    // dbms_code although it is not an Oracle number.
    db_clear_xerr(session);
    session->xerr.dbms_code = dimension_error;
    return dimension_error;
  }
  // Table and owner are checked one by one before they are joined; the creation functions then
  // check the joined name again.
  if (!db_sdo_name_ok(table) || !db_sdo_name_ok(layer->owner)) return TQ_TABLE_NOEXIST;
  const int32_t ordcnt = db_sdo_config_ordcnt(config);
  // Stays 0 when no feature count is given; the tile table then takes its storage from config and
  // does not use the class.
  int32_t size_class = 0;
  // Made under the layer's owner, where every later statement addresses them, whichever
  // session creates the layer.
  const std::string qualified = format("%s.%s", layer->owner, table);
  // The pointer now refers to the local string, so the names built from here on carry the owner.
  // It is valid only until this function returns.
  table = qualified.c_str();
  // The geometry table comes first because its size estimate yields the class that the tile table
  // needs as the last step.
  if (int rc = S_create_sdogeom_table(session, table, layer->layer_flags, feature_count,
                                      average_points, config, &size_class, load_only, ordcnt);
      rc != 0)
    return rc;
  const std::string geom = format("%s_SDOGEOM", table);
  const std::string lay = format("%s_SDOLAYER", table);
  const std::string dim = format("%s_SDODIM", table);
  // From here on a failed step drops the tables made by the steps before it and returns its own
  // error, which S_drop_quietly keeps in the session.
  if (int rc = S_create_sdolayer_table(session, table, ordcnt, config); rc != 0) {
    S_drop_quietly(session, geom);
    return rc;
  }
  if (int rc = S_create_sdodim_table(session, table, config); rc != 0) {
    S_drop_quietly(session, geom);
    S_drop_quietly(session, lay);
    return rc;
  }
  if (int rc = S_create_sdoindex_table(session, table, feature_count, load_only, config,
                                       size_class);
      rc != 0) {
    S_drop_quietly(session, lay);
    S_drop_quietly(session, dim);
    S_drop_quietly(session, geom);
    return rc;
  }
  return TQ_SUCCESS;
}

// ---- Indexes of the load-only switch -----------------------------------------------------------

extern "C" int DB_SDO_disable_geom_index(DB_SESSION* session, const char* table) {
  if (!db_sdo_name_ok(table)) return TQ_TABLE_NOEXIST;
  return S_drop_index(session, format("%s_GEOM_", table),
                      "DB_SDO_disable_geom_index");
}

extern "C" int DB_SDO_disable_index_indices(DB_SESSION* session, const char* table) {
  if (!db_sdo_name_ok(table)) return TQ_TABLE_NOEXIST;
  // If the second drop fails the first index is already gone. Calling again is fine, since
  // S_drop_index passes over the missing one.
  for (const char* suffix : {"_GIDX_", "_CODEX_"}) {
    if (int rc = S_drop_index(session, format("%s%s", table, suffix),
                              "DB_SDO_disable_index_indices");
        rc != 0)
      return rc;
  }
  return TQ_SUCCESS;
}

// Mode 1 rebuilds the geometry index, any other mode the two tile indexes. Index names and column
// lists must match those in S_create_sdogeom_table and S_create_sdoindex_table, because the
// disable functions drop the indexes by these names.
int S_CreateSDO_geomIndex_OR_splIndex(DB_SESSION* session, int32_t layer_id, const char* table,
                                      int32_t /*feature_count*/, int32_t /*average_points*/,
                                      int32_t mode, const DBTUNE_LAYER_CONFIG* config) {
  if (!db_sdo_name_ok(table)) return TQ_TABLE_NOEXIST;
  // The lookup supplies the owner for an unqualified table name and also stops the call for a
  // layer id it cannot resolve.
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  // The indexes go beside the tables, under the layer's owner.
  const std::string qualified =
      std::strchr(table, '.') != nullptr ? std::string(table) : format("%s.%s", layer.owner, table);
  table = qualified.c_str();
  auto clause = [&](const char* given) {
    return S_has_rows(config) && given[0] != '\0' ? std::string(" ") + given : std::string();
  };
  struct Index {
    std::string sql;
    const char* prefix;  // of the message "%s(<t>_SDO...) Error(%d)."
    const char* suffix;
  };
  std::vector<Index> indexes;
  if (mode == 1) {
    indexes.push_back({format("CREATE INDEX %s_GEOM_ ON %s_SDOGEOM (sdo_gid,sdo_eseq,sdo_seq,sdo_etype)",
                              table, table) + clause(config->F_INDEX_FID),
                       "S_CreateSDO_geomIndex_OR_splIndex", "_SDOGEOM"});
  } else {
    indexes.push_back({format("CREATE INDEX %s_GIDX_ ON %s_SDOINDEX (sdo_code, sdo_gid)", table,
                              table) + clause(config->S_INDEX_ALL),
                       "", "_SDOINDEX"});
    indexes.push_back({format("CREATE INDEX %s_CODEX_ ON %s_SDOINDEX (sdo_gid)", table, table) +
                           clause(config->S_INDEX_SP_FID),
                       "S_CreateSDO_geomIndex_OR_splIndex", "_SDOINDEX"});
  }
  // Stops at the first failure, so the tile index made before it stays in place.
  for (const Index& index : indexes) {
    if (S_run(session, index.sql) != 0) {
      TQS_print_debug(stderr, "%s(%s%s) Error(%d).\n", index.prefix, table, index.suffix,
                      session->xerr.dbms_code);
      S_print_sql(index.sql.c_str());
      return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

extern "C" int DB_SDO_enable_geom_index(DB_SESSION* session, int32_t layer_id, const char* table,
                                        const DBTUNE_LAYER_CONFIG* config) {
  return S_CreateSDO_geomIndex_OR_splIndex(session, layer_id, table, 0, 0, 1, config);
}

extern "C" int DB_SDO_enable_index_indices(DB_SESSION* session, int32_t layer_id,
                                           const char* table, const DBTUNE_LAYER_CONFIG* config) {
  return S_CreateSDO_geomIndex_OR_splIndex(session, layer_id, table, 0, 0, 0, config);
}

// ---- Tiling --------------------------------------------------------------------------------

int db_sdo_PopulateIndexFixed(DB_SESSION* session, const char* layer_name, int32_t level,
                              int32_t flag) {
  // The layer name and level are bound, while the flag is written as a literal: TRUE and FALSE are
  // PL/SQL booleans, not SQL values, and the word is chosen here rather than taken from the
  // caller.
  const std::string sql = format(
      "BEGIN %s.SDO_ADMIN.POPULATE_INDEX_FIXED (:layer,:sdo_level,%s,FALSE,FALSE); END;", "MDSYS",
      flag != 0 ? "TRUE" : "FALSE");
  vek::db::SdaGuard g(session);
  g.sda.bind_slots = 2;
  // Holds 160 characters and the terminator; a longer name is cut by snprintf, and a null name is
  // sent as empty text.
  char name[161];
  std::snprintf(name, sizeof name, "%s", layer_name != nullptr ? layer_name : "");
  // Collects the Oracle number of whichever step fails, prepare, bind or execute, so that one test
  // below decides the result.
  int ora = 0;
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) {
    ora = std::abs(session->xerr.dbms_code);
  } else if (db_sda_bind_by_name(&g.sda, ":layer", name, static_cast<int32_t>(std::strlen(name) + 1),
                                 SQLT_STR, nullptr, nullptr) != 0 ||
             db_sda_bind_by_name(&g.sda, ":sdo_level", &level, sizeof level, SQLT_INT, nullptr,
                                 nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    ora = std::abs(db_sda_get_error(&g.sda).ora_code);
  } else if (db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) != 0) {
    ora = std::abs(db_sda_get_error(&g.sda).ora_code);
  }
  // The no-data condition raised by the tiler counts as success.
  if (ora == 0 || ora == DB_ORA_NO_DATA) return TQ_SUCCESS;
  session->xerr.error_code = ora;
  TQS_print_debug(stderr, "DB_SDO_PopulateIndex ExImmed Error (%d)\n", ora);
  return TQ_FAILURE;
}

// Passes only when the layer's _SDODIM table has exactly two rows. The values are fetched but not
// examined; the row count decides.
int S_sdo_CheckDimTabInfo(DB_SESSION* session, int32_t layer_id, const char* /*table*/) {
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  const std::string sql = format("SELECT sdo_dimnum, sdo_lb, sdo_ub, sdo_tolerance, sdo_dimname FROM %s ",
                                 db_sdo_table_name(layer, "_SDODIM").c_str());
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 5;
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
  // Room for a third row, so that a table holding more than two shows itself.
  int32_t number[3] = {};
  double lower[3] = {}, upper[3] = {}, tolerance[3] = {};
  char names[3][31] = {};
  int16_t indicators[5][3] = {};
  if (db_sda_define_array(&g.sda, 1, number, sizeof number[0], SQLT_INT, indicators[0], nullptr,
                          sizeof number[0], nullptr) != 0 ||
      db_sda_define_array(&g.sda, 2, lower, sizeof lower[0], SQLT_FLT, indicators[1], nullptr,
                          sizeof lower[0], nullptr) != 0 ||
      db_sda_define_array(&g.sda, 3, upper, sizeof upper[0], SQLT_FLT, indicators[2], nullptr,
                          sizeof upper[0], nullptr) != 0 ||
      db_sda_define_array(&g.sda, 4, tolerance, sizeof tolerance[0], SQLT_FLT, indicators[3],
                          nullptr, sizeof tolerance[0], nullptr) != 0 ||
      db_sda_define_array(&g.sda, 5, names, sizeof names[0], SQLT_STR, indicators[4], nullptr,
                          sizeof names[0], nullptr) != 0) {
    TQS_print_debug(stderr, "S_sdo_CheckDimTabInfo () Bind Error (%d)\n",
                    db_sda_get_error(&g.sda).ora_code);
    return TQ_DBMS_ERROR;
  }
  // Asking for three rows from a table of two ends in the no-data condition, so that code is not
  // an error here and the row count is tested instead.
  const int rc = db_sda_execute_stmt(&g.sda, 3, DB_EXEC_NORMAL);
  const int32_t rows = db_sda_get_row_count(&g.sda);
  if (rc != 0 && rc != DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "S_sdo_CheckDimTabInfo (): Fetch Error (%d).\n", session->xerr.dbms_code);
  } else if (rows == 2) {
    return TQ_SUCCESS;
  } else if (rows == 0) {
    TQS_print_debug(stderr, "S_sdo_CheckDimTabInfo (): In NORM. DIM. TAB., DATAs Not Found. (%d).\n",
                    DB_ORA_NO_DATA);
  } else if (rows > 2) {
    TQS_print_debug(stderr, "S_sdo_CheckDimTabInfo (): In NORM. DIM. TAB. TOO MANY DATAS FOUND. (%d).\n",
                    kOraTooManyRows);
  } else {
    // The one count left for this branch is a single row.
    TQS_print_debug(stderr, "S_sdo_CheckDimTabInfo (): WRONG NO OF ROWS FOUND in NORM. DIM TAB. (%d).\n",
                    rows);
  }
  // Each failing branch comes through here and returns the same code; only the printed messages
  // tell the cases apart. A database error already in the session is kept.
  if (session->xerr.dbms_code == 0) db_set_dbms_error(session, db_sda_get_error(&g.sda));
  session->xerr.error_code = TQ_SDO_DIMENSION_ROWS;
  return TQ_SDO_DIMENSION_ROWS;
}

// Rebuilds all tiles of a layer: read the level, check the dimension rows, empty _SDOINDEX, run
// the tiler. Only the level is used from the parameter row.
extern "C" int DB_SDO_PopulateIndex(DB_SESSION* session, int32_t layer_id, const char* table) {
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  int32_t ordcnt = 0, level = 0, verify = 0;
  if (int rc = db_sdo_GetSDOLAYERInfo(session, &layer, db_sdo_table_name(layer, "_SDOLAYER").c_str(),
                                      &ordcnt, &level, &verify);
      rc != 0) {
    TQS_print_debug(stderr, "DB_SDO_PopulateIndex() OCI Execute Error (%d).\n", rc);
    return rc;
  }
  // The dimension rows are checked before the index is emptied: a layer whose tiling cannot be
  // rebuilt keeps the tiles it has.
  if (int rc = S_sdo_CheckDimTabInfo(session, layer_id, table); rc != 0) return rc;
  // TRUNCATE is DDL, so it commits and cannot be rolled back. A check that may refuse the rebuild
  // therefore belongs above this line.
  const int ora = S_run_ora(session, format("TRUNCATE TABLE %s", db_sdo_table_name(layer, "_SDOINDEX").c_str()));
  if (ora != 0 && ora != DB_ORA_NO_DATA) {
    session->xerr.error_code = ora;
    TQS_print_debug(stderr, "DB_SDO_PopulateIndex ExImmed Error (%d)\n", ora);
    return TQ_FAILURE;
  }
  // The tiler is given the layer under its owner, as the per-feature tiling is.
  return db_sdo_PopulateIndexFixed(session, format("%s.%s", layer.owner, layer.table_name).c_str(),
                                   level, 0);
}

// ---- Layer parameters, discovery, coordinate reference -------------------------------------------

int db_sdo_GetSDOLAYERInfo(DB_SESSION* session, const TQ_LAYERINFO* layer, const char* table,
                           int32_t* ordcnt, int32_t* level, int32_t* verify) {
  // Tables made elsewhere are not expected to have VERIFY_GEOMETRY, so the column is left out of
  // the query and *verify comes back 0.
  const bool external = (layer->layer_flags & DB_SDO_EXTERNAL) != 0;
  const std::string sql = external ? format("SELECT SDO_ORDCNT, SDO_LEVEL FROM %s", table)
                                   : format("SELECT SDO_ORDCNT, SDO_LEVEL, VERIFY_GEOMETRY FROM %s", table);
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 3;
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) {
    TQS_print_debug(stderr, "db_sdo_GetSDOLAYERInfo OCI Open Error (%d).\n", session->xerr.dbms_code);
    return TQ_DBMS_ERROR;
  }
  int32_t o = 0, l = 0;
  char verify_text[21] = {};
  int16_t ind[3] = {};
  if (db_sda_define_by_pos(&g.sda, 1, &o, sizeof o, SQLT_INT, &ind[0], nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&g.sda, 2, &l, sizeof l, SQLT_INT, &ind[1], nullptr, nullptr) != 0 ||
      (!external &&
       db_sda_define_by_pos(&g.sda, 3, verify_text, sizeof verify_text, SQLT_STR, &ind[2], nullptr, nullptr) != 0)) {
    TQS_print_debug(stderr, "db_sdo_GetSDOLAYERInfo: OCI Define Error (%d).\n",
                    db_sda_get_error(&g.sda).ora_code);
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const int rc = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL);
  // A table without a row is a failure here. The no-data error is copied to the session so that
  // the caller finds a reason there. The three outputs are not touched on any failure.
  if (rc != 0) {
    if (rc == DB_ORA_NO_DATA) db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  *ordcnt = ind[0] == -1 ? 0 : o;
  *level = ind[1] == -1 ? 0 : l;
  *verify = 0;
  // Compares the first four characters without regard to case, so "true" counts too; a null column
  // leaves the value at 0.
  if (!external && ind[2] != -1) *verify = strncasecmp(verify_text, "TRUE", 4) == 0 ? 1 : 0;
  return TQ_SUCCESS;
}

// Looks for a complete set of the four tables. TQ_LAYER_EXISTS together with the DB_SDO_EXTERNAL
// flag means all were found; TQ_SUCCESS means the set is incomplete and the flags are unchanged.
int db_verify_normalized_layers(DB_SESSION* session, TQ_LAYERINFO* layer) {
  struct Probe {
    const char* suffix;
    const char* column;
  };
  // Naming a column in the probe tests the table and that column in one query. An empty table
  // still counts as present, since COUNT(*) returns a row holding 0.
  static constexpr Probe kProbes[] = {{"_SDOLAYER", "SDO_ORDCNT"},
                                      {"_SDODIM", "SDO_DIMNUM"},
                                      {"_SDOGEOM", "SDO_GID"},
                                      {"_SDOINDEX", "SDO_GID"}};
  if (!db_sdo_name_ok(layer->owner) || !db_sdo_name_ok(layer->table_name)) return TQ_TABLE_NOEXIST;
  int present = 0;
  for (const Probe& p : kProbes) {
    const std::string sql = format("SELECT COUNT(*) FROM %s WHERE %s IS NOT NULL",
                                   db_sdo_table_name(*layer, p.suffix).c_str(), p.column);
    int32_t count = 0;
    int rc = vek::db::select_int(session, sql.c_str(), &count);
    if (rc == TQ_DBMS_ERROR) {
      // The statement layer may find a missing table or column while it prepares.
      const int ora = std::abs(session->xerr.dbms_code);
      // Brings both ways of reporting a missing object to the same codes, so the branches below
      // need only one test for each.
      if (ora == DB_ORA_TABLE_NOT_FOUND) rc = TQ_TABLE_NOEXIST;
      if (ora == DB_ORA_COLUMN_NOT_FOUND) rc = TQ_COLUMN_NOEXIST;
    }
    if (rc == 0 || rc == DB_ORA_NO_DATA) {
      ++present;
    } else if (rc == TQ_TABLE_NOEXIST || rc == TQ_COLUMN_NOEXIST) {
      // A missing table is an expected answer, so its error is removed from the session and the
      // remaining probes still run.
      db_clear_xerr(session);
    } else {
      TQS_print_debug(stderr, "db_verify_normalized_layers() Bind Error (%d)\n", rc);
      return TQ_DBMS_ERROR;
    }
  }
  // Three tables out of four are treated like none.
  if (present != 4) return TQ_SUCCESS;
  layer->layer_flags |= DB_SDO_EXTERNAL;
  return TQ_LAYER_EXISTS;
}

// Derives the coordinate reference from the extent of the stored shapes and keeps that extent as
// the layer's envelope. The caller must have allocated layer->coordref.
int db_sdo_SetCoordRefFromExtent(DB_SESSION* session, TQ_LAYERINFO* layer) {
  if (layer->coordref == nullptr) return TQ_NULL_ARGUMENT;
  TQ_SQL_CONSTRUCT all{};
  TQ_ENVELOPE extent{};
  double z[2] = {}, m[2] = {};
  if (int rc = db_sdo_CalcLayerEnvelope(session, layer, &all, &extent, z, m); rc != 0) return rc;
  if (!ZirCoordRefIsActive(layer->coordref)) ZirCoordRefReset(layer->coordref);
  int rc = 0;
  // Scaling by envelope needs both a width and a height. A layer holding one point at (5, 7), or
  // only a horizontal or vertical line, has none in at least one direction, so the lower corner
  // and a fixed scale are used instead.
  if (extent.minx != extent.maxx && extent.miny != extent.maxy)
    rc = SgCoordRefSetXYByEnvelope(layer->coordref, &extent);
  else
    rc = SgCoordRefSetXY(layer->coordref, extent.minx, extent.miny, 10000000.0);
  // The envelope is stored even when setting the reference failed, so the return value, not the
  // envelope, tells whether the reference is usable.
  layer->envelope = extent;
  return rc == 0 ? TQ_SUCCESS : TQS_map_shape_error_to_vek(rc);
}

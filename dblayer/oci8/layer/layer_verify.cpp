// A new layer's record checked and completed before its objects are made (business table
// owner, storage kind, spatial column, spatial-index parameters), the views of a view layer,
// and the removal of feature and grid rows that no business row refers to any more.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/layer/layer_catalog.h"
#include "dblayer/oci8/registry/registry_table_ddl.h"
#include "dblayer/oci8/sdo/sdo_diminfo.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "vek/db_layer_verify.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// The five kinds that a keyword's GEOMETRY_STORAGE can choose. A layer that already has one of
// these bits keeps it, whatever the keyword says.
constexpr int32_t kKindBits = DB_STORAGE_BLOB | DB_STORAGE_SDO_COLUMN | DB_STORAGE_WKB |
                              DB_STORAGE_LONG_RAW | DB_STORAGE_NORMALIZED;
// Six bits, 23 to 28. S_verify falls back to DB_STORAGE_LONG_RAW only when none of them is set, so
// a kind chosen earlier by S_verify_table is not overridden.
constexpr int32_t kAllKindBits = 0x1f800000;
// Set by S_verify_table when the keyword's configuration gives all four dimension bounds.
constexpr int32_t kBoundsFromKeyword = 0x40;
constexpr int32_t kLoadOnly = 0x100000;
// Turns a missing spatial column from an accepted state into TQ_COLUMN_NOEXIST.
constexpr int32_t kColumnMustExist = 0x20000000;
// Set by S_verify and not cleared in these functions, so a record that is verified again keeps it
// even if its grid sizes have changed since.
constexpr int32_t kNoGridIndex = 0x40000000;
constexpr int32_t kNoCoordrefFromMetadata = 0x20;

bool S_sdo_column(int32_t flags) { return (flags & DB_STORAGE_SDO_COLUMN) != 0; }

// The geometry metadata row of an SDO_GEOMETRY column: none is no failure; with one, the
// coordinate reference comes from its dimensions unless the layer keeps its own (0x20).
int S_sdo_coordref_from_metadata(DB_SESSION* session, TQ_LAYERINFO* layer) {
  DB_SDO_GEOM_METADATA metadata{};
  const int rc = db_sqltype_select_sdo_geom_metadata(session, layer->owner, layer->table_name,
                                                     layer->spatial_column, 0, &metadata);
  // No row is an accepted state, so the error recorded by the lookup is cleared; otherwise the
  // caller would get success together with a stale error in the session.
  if (rc == TQ_SDO_METADATA_NOT_FOUND) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  if (rc != 0) return rc;
  // Tested after the read, so a real failure of the lookup is reported even for a layer that keeps
  // its own coordinate reference.
  if ((layer->layer_flags & kNoCoordrefFromMetadata) != 0) return TQ_SUCCESS;
  return db_sqltype_set_coordref_from_diminfo(session, &metadata, layer);
}
// The four normalized tables: when they are there (-19) and the layer still has the default
// coordinate reference, the reference and envelope come from the extent of their geometry.
int S_verify_normalized(DB_SESSION* session, TQ_LAYERINFO* layer) {
  const int rc = db_verify_normalized_layers(session, layer);
  // TQ_LAYER_EXISTS is the go-ahead here, not a failure. Every other result, success included,
  // goes back as it is and leaves the coordinate reference alone.
  if (rc != TQ_LAYER_EXISTS) return rc;
  const COORDREF* c = layer->coordref;
  // Default means units of 1 with both false origins at 0. A reference with any other value was
  // chosen on purpose and is kept; a null reference also passes without change.
  if (c != nullptr && c->xyunits == 1.0 && c->falsex == 0.0 && c->falsey == 0.0)
    return db_sdo_SetCoordRefFromExtent(session, layer);
  return TQ_SUCCESS;
}
// Exact, case-sensitive match. An unknown word gives 0, which the caller ORs into the flags
// without effect, and the kind is then left for S_verify to settle.
int S_storage_from_keyword(const char* storage) {
  const struct {
    const char* name;
    int32_t bit;
  } kinds[] = {{"SDO_GEOMETRY", DB_STORAGE_SDO_COLUMN},
               {"NORMALIZED", DB_STORAGE_NORMALIZED},
               {"VEKBINARY", DB_STORAGE_LONG_RAW},
               {"WKB", DB_STORAGE_WKB},
               {"VEKLOB", DB_STORAGE_BLOB}};
  for (const auto& k : kinds)
    if (std::strcmp(storage, k.name) == 0) return k.bit;
  return 0;
}

// The column checks of step 7: 0, or the code that refuses the layer.
int S_check_column(DB_SESSION* session, const TQ_LAYERINFO& layer, const char* owner) {
  vek::db::SdaGuard g(session);
  // Identifiers cannot be bound, so the names are put into the text; this is why the caller checks
  // the column name first. The statement is prepared and described to learn the column's type, and
  // no row is fetched here.
  const std::string sql =
      format("SELECT %s FROM %s.%s", layer.spatial_column, owner, layer.table_name);
  const bool must_exist = (layer.layer_flags & kColumnMustExist) != 0;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) {
    // A database that checks names when it prepares reports the missing column here.
    if (session->xerr.dbms_code != 904) return rc;
    // When the column is required the session keeps the database error beside the returned code;
    // when it is optional the error is wiped, as nothing went wrong.
    if (!must_exist) db_clear_xerr(session);
    return must_exist ? TQ_COLUMN_NOEXIST : TQ_SUCCESS;
  }
  int16_t count = 0;
  TQ_COLUMN_DEF* columns = nullptr;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  // Second way to learn that the column is missing, for a prepare that accepts the text without
  // looking up the names.
  const int rc = db_describe_select(session, nullptr, &g.sda, &count, &columns, &sizes, &types);
  // Only the column definitions are used. These two arrays are freed before the result is looked
  // at, so the returns below need not care about them.
  std::free(sizes);
  std::free(types);
  if (rc == TQ_COLUMN_NOEXIST) {
    std::free(columns);
    return must_exist ? TQ_COLUMN_NOEXIST : TQ_SUCCESS;
  }
  if (rc != 0) return rc;
  // Copied out by value so that the array can be freed before the checks return. Index 0 is enough
  // because the select list has one item.
  const TQ_COLUMN_DEF column = columns[0];
  std::free(columns);
  const int32_t flags = layer.layer_flags;
  // Outside SDO_GEOMETRY storage the column holds a feature's number, the one S_orphan_delete
  // compares with fid and sp_fid. It must therefore be an integer, and it must accept nulls.
  if (!S_sdo_column(flags)) {
    if (column.column_type != TQ_INTEGER) return TQ_INVALID_COLUMN_TYPE;
    if (column.nulls_allowed == 0) return TQ_COLUMN_NOT_NULLABLE;
  } else if ((flags & DB_STORAGE_SDO_OBJECT) != 0 && column.column_type != TQ_SHAPE) {
    // Reached only when the layer carries both the object and the column bit. An SDO column
    // without the object bit passes with whatever type it has.
    return TQ_INVALID_COLUMN_TYPE;
  }
  return TQ_SUCCESS;
}

// Settles owner, storage kind, column name and table name in that order, because S_check_column
// needs all of them: the kind decides which column type is legal. The record is changed along the
// way, so a layer refused by a late step may already have new flags or a bare table name.
int S_verify_table(DB_SESSION* session, TQ_LAYERINFO* layer) {
  char owner[DB_OWNER_SIZE] = {};
  char table[DB_TABLE_SIZE] = {};
  db_parse_table_name(session, layer->table_name, session->user_name, nullptr, owner, table);
  // The comparison is exact, so only a table in the session user's own schema can become a layer.
  if (std::strcmp(owner, session->user_name) != 0) return TQ_NOT_TABLE_OWNER;

  DBTUNE_LAYER_CONFIG config{};
  const bool keyword = layer->config_keyword[0] != '\0';
  if (keyword) {
    if (int rc = db_dbtune_get_layer_config(session, &config, layer->config_keyword); rc != 0)
      return rc;
    // The lookup can succeed without finding the keyword; the hit count tells the two apart. The
    // layer is refused rather than built with settings nobody configured.
    if (config.hit_count < vek::db::kHitCountFound) {
      TQS_print_debug(stderr,
                      "DB_layer_verify_table() Invalid Layer Configuration keyword '%s'.\n",
                      layer->config_keyword);
      return TQ_DBTUNE_KEYWORD_EMPTY;
    }
    // The caller's choice wins: a layer that arrives with DB_STORAGE_WKB stays WKB even if the
    // keyword says SDO_GEOMETRY.
    if ((layer->layer_flags & kKindBits) == 0)
      layer->layer_flags |= S_storage_from_keyword(config.GEOMETRY_STORAGE);
  }
  // The object bit alone is rewritten as the column bit. After this line the object bit is present
  // only together with the column bit, which is the pair S_check_column tests for the TQ_SHAPE
  // type.
  if ((layer->layer_flags & DB_STORAGE_SDO_OBJECT) != 0 && !S_sdo_column(layer->layer_flags))
    layer->layer_flags = (layer->layer_flags & ~DB_STORAGE_SDO_OBJECT) | DB_STORAGE_SDO_COLUMN;

  // The column's name goes into DDL and the trigger's text unquoted.
  char column[DB_COLUMN_SIZE] = {};
  // The checks run on an upper-cased copy because the table name and identifier tests need one
  // spelling. The record keeps the caller's spelling until S_verify upper-cases it for SDO layers.
  vek::db::store(column, sizeof column, layer->spatial_column);
  db_upper_identifier(session, column, sizeof column);
  // Refuses a column named like its table, one starting with '#', one containing '-', and whatever
  // else is not a plain SQL identifier. This has to precede S_check_column, which puts the name
  // into a statement.
  if (std::strcmp(column, table) == 0 || column[0] == '#' || std::strchr(column, '-') != nullptr ||
      db_is_sql_identifier(column) == 0)
    return TQ_INVALID_SPATIAL_COLUMN;
  // The record keeps the bare table name from here on. S_check_column puts the owner in front
  // itself, so a name still reading GIS.ROADS would come out as GIS.GIS.ROADS.
  vek::db::store(layer->table_name, sizeof layer->table_name, table);

  if (int rc = S_check_column(session, *layer, owner); rc != 0) return rc;

  if ((layer->layer_flags & DB_STORAGE_NORMALIZED) != 0) {
    // Normalized storage does not use the layer's grid, so sizes left by the caller are wiped.
    // This branch also returns before the keyword's bounds are looked at.
    layer->grid_sizes[0] = layer->grid_sizes[1] = layer->grid_sizes[2] = 0.0;
    return S_verify_normalized(session, layer);
  }
  // A bound of -1 means not given, and one missing bound drops all four. The keyword test matters:
  // without a keyword the configuration is still all zeros, and zeros would pass the four
  // comparisons.
  if (S_sdo_column(layer->layer_flags) && keyword && config.SDO_LB_1 != -1.0 &&
      config.SDO_UB_1 != -1.0 && config.SDO_LB_2 != -1.0 && config.SDO_UB_2 != -1.0)
    layer->layer_flags |= kBoundsFromKeyword;
  return TQ_SUCCESS;
}

// Chooses the rules by storage kind, so the kind bits must be settled first.
// TQ_SPATIAL_INDEX_NOT_BUILT is a softer answer than the other codes: S_verify turns it into a
// warning and completes the record.
int S_verify_index(TQ_LAYERINFO* layer) {
  int kind = 0;
  double p1 = 0, p2 = 0, p3 = 0;
  if (int rc = TQS_layerinfo_get_spatial_index(layer, &kind, &p1, &p2, &p3, 0); rc != 0)
    return rc;
  const int32_t storage = db_layer_storage_kind(layer->layer_flags);
  if (storage == DB_STORAGE_LONG_RAW || storage == DB_STORAGE_BLOB || storage == DB_STORAGE_WKB) {
    if (kind < -4 || kind > 1) return TQ_INVALID_INDEX_TYPE;
    // Kind 1 is the grid, whose three sizes are checked against the layer's coordinate reference.
    if (kind == 1)
      return TQS_verify_grid_sizes(layer->coordref, layer->grid_sizes[0], layer->grid_sizes[1],
                                   layer->grid_sizes[2]);
    // Of the remaining kinds only -1 is accepted outright. For these storages -4, -3, -2 and 0 are
    // legal values that lead to no index.
    return kind == -1 ? TQ_SUCCESS : TQ_SPATIAL_INDEX_NOT_BUILT;
  }
  if (storage == DB_STORAGE_SDO_COLUMN) {
    if (kind < -4 || kind > 1) return TQ_INVALID_INDEX_TYPE;
    // Kinds -4 to 0 have their three parameters checked against the coordinate reference and leave
    // the record as it is.
    if (kind <= 0) return TQS_verify_spatial_index_parameters(kind, p1, p2, p3, layer->coordref);
    // A grid request on an SDO_GEOMETRY column is accepted but rewritten: the caller's sizes are
    // lost and the first one becomes the marker -2. Callers should read the sizes again after the
    // check.
    layer->grid_sizes[0] = -2.0;
    layer->grid_sizes[1] = layer->grid_sizes[2] = 0.0;
    return TQ_SUCCESS;
  }
  // Other storage kinds, normalized among them, have no rule of their own; for them only the
  // reading of the parameters above can fail.
  return TQ_SUCCESS;
}

int S_verify(DB_SESSION* session, TQ_LAYERINFO* layer) {
  // Must come before S_verify_index, which picks its rules by the storage kind.
  if ((layer->layer_flags & kAllKindBits) == 0) layer->layer_flags |= DB_STORAGE_LONG_RAW;
  int warning = TQ_SUCCESS;
  const int rc = S_verify_index(layer);
  if (rc == TQ_SPATIAL_INDEX_NOT_BUILT) {
    // The layer is accepted without an index. The first size becomes -1, the value the test
    // further down also reads as no grid, and the code is kept as a warning for the final return.
    layer->grid_sizes[0] = -1.0;
    layer->grid_sizes[1] = layer->grid_sizes[2] = 0.0;
    layer->layer_flags |= kNoGridIndex;
    warning = rc;
  } else if (rc != 0) {
    return rc;
  } else if ((layer->layer_flags & kLoadOnly) != 0 || layer->grid_sizes[0] == -1.0) {
    // The parameters were valid, but a load-only layer or one whose first grid size is -1 still
    // gets no grid index for now. The sizes themselves stay, unlike in the warning case above.
    layer->layer_flags |= kNoGridIndex;
  }
  if (S_sdo_column(layer->layer_flags)) {
    // Oracle stores unquoted names in upper case, so both names are converted before they serve as
    // keys for the metadata lookup.
    db_upper_identifier(session, layer->table_name, sizeof layer->table_name);
    db_upper_identifier(session, layer->spatial_column, sizeof layer->spatial_column);
    if (int sdo = S_sdo_coordref_from_metadata(session, layer); sdo != 0) return sdo;
  }
  // Non-zero here can still mean a completed record. A failed metadata lookup above takes
  // precedence over the warning.
  return warning;
}

// ---- Views ------------------------------------------------------------------------------------

std::string S_bare(const char* table) {
  // Cuts at the last dot: GIS.ROADS gives ROADS, and a name without a dot comes back whole.
  const char* dot = std::strrchr(table, '.');
  return dot != nullptr ? dot + 1 : table;
}

// Creates one view and leaves the undoing of earlier views to the caller. A positive result is
// itself the database's code; for a negative one the code is taken from the session, which is why
// the message chooses between them.
int S_create_view(DB_SESSION* session, const std::string& view, const std::string& base) {
  const std::string sql = format("create view %s as select * from %s", view.c_str(), base.c_str());
  if (int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL); rc != 0) {
    TQS_print_debug(stderr, "S_create_layer_view(%s) Error(%d).\n", view.c_str(),
                    rc > 0 ? rc : session->xerr.dbms_code);
    session->xerr.error_code = TQ_DBMS_ERROR;
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Gives a view layer its own F and S names over the base layer's tables. With owner GIS and layer
// 12 the views are GIS.F12 and GIS.S12, while the tables they select from are named after base_id.
int S_create_layer_views(DB_SESSION* session, int32_t layer_id, const char* table,
                         int32_t base_id, const char* owner) {
  char base_f[DB_NAME_SIZE] = {};
  char base_s[DB_NAME_SIZE] = {};
  db_feature_table_name(session, nullptr, base_id, base_f, sizeof base_f);
  db_spatial_index_table_name(session, nullptr, base_id, base_s, sizeof base_s);
  const std::string views[2] = {format("%s.F%d", owner, layer_id), format("%s.S%d", owner, layer_id)};
  const std::string bases[2] = {base_f, base_s};
  const std::string source = S_bare(table);
  for (int i = 0; i < 2; ++i) {
    // Takes the number of views that exist and drops them newest first. The session's error is
    // saved around the drops, since they could replace the cause the caller needs to see.
    auto undo = [&](int made) {
      const TQ_ERROR kept = session->xerr;
      for (int k = made - 1; k >= 0; --k) DB_view_drop(session, views[k].c_str());
      session->xerr = kept;
    };
    if (int rc = S_create_view(session, views[i], bases[i]); rc != 0) {
      // View i was not created, so only the i views before it are dropped.
      undo(i);
      return rc;
    }
    if (int rc = db_table_copy_grants(session, source.c_str(), views[i].c_str(), 1); rc != 0) {
      TQS_print_debug(stderr,
                      "S_create_layer_views, Error (%d), unable to duplicate %s's grants\n",
                      session->xerr.dbms_code, source.c_str());
      // Here view i exists and only its grants failed, so it has to be dropped too, hence i + 1.
      undo(i + 1);
      return rc;
    }
  }
  return TQ_SUCCESS;
}

// The four views of a NORMALIZED view layer over the base layer's tables, each with the
// business table's grants (INSERT and DELETE with UPDATE on the geometry and tile views, which
// the writers change). A failure drops every view made so far.
int S_sdo_create_layer_views(DB_SESSION* session, const char* table, const char* owner,
                             const char* base_table) {
  const std::string view_table = S_bare(table);
  // A null base name becomes an empty string because S_bare hands its argument to strrchr, which
  // must not get null.
  const std::string base = S_bare(base_table != nullptr ? base_table : "");
  // All three names go into DDL text. They are tested before the first statement, so a refusal
  // leaves no view to undo.
  if (!db_sdo_name_ok(view_table.c_str()) || !db_sdo_name_ok(base.c_str()) ||
      !db_sdo_name_ok(owner))
    return TQ_TABLE_NOEXIST;
  // Views are created in this order and undone in reverse. The last row has no message: if its
  // grants fail, its own drop is tried as well, but a failure of that drop goes unreported.
  const struct {
    const char* suffix;
    int add;                 // INSERT and DELETE with UPDATE
    const char* drop_failed;  // message of a failed drop while undoing
  } views[] = {{"_SDOGEOM", 1, "Drop geom view failed.\n"},
               {"_SDOLAYER", 0, "Drop layer view failed.\n"},
               {"_SDOINDEX", 1, "Drop index view failed.\n"},
               {"_SDODIM", 0, nullptr}};
  // Must match the number of rows in views above; both the create loop and the messages depend on
  // it.
  constexpr int kViews = 4;
  // Beside the base tables, in the layer owner's schema, where the view layer's drop looks.
  auto name = [&](int i) { return format("%s.%s%s", owner, view_table.c_str(), views[i].suffix); };
  auto undo = [&](int made) {
    const TQ_ERROR kept = session->xerr;
    for (int k = made - 1; k >= 0; --k) {
      const int rc = DB_view_drop(session, name(k).c_str());
      // A drop that fails is only logged and the loop goes on, so one stubborn view does not keep
      // the others in place.
      if (rc != 0 && views[k].drop_failed != nullptr)
        TQS_print_debug(stderr, "%s", views[k].drop_failed);
    }
    session->xerr = kept;
  };
  for (int i = 0; i < kViews; ++i) {
    const std::string view = name(i);
    // With owner GIS, view V_ROADS and base ROADS the first round runs: create view
    // GIS.V_ROADS_SDOGEOM as select * from GIS.ROADS_SDOGEOM.
    const std::string sql = format("create view %s as select * from %s.%s%s", view.c_str(), owner,
                                   base.c_str(), views[i].suffix);
    if (int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL); rc != 0) {
      TQS_print_debug(stderr, "S_sdo_create_layer_view(%s) Error(%d).\n", view.c_str(),
                      rc > 0 ? rc : session->xerr.dbms_code);
      // Set before undo, which saves the session's error and puts it back; the code therefore
      // survives the drops.
      session->xerr.error_code = TQ_DBMS_ERROR;
      undo(i);
      return TQ_DBMS_ERROR;
    }
    if (int rc = db_table_copy_grants(session, view_table.c_str(), view.c_str(), views[i].add);
        rc != 0) {
      TQS_print_debug(stderr,
                      i + 1 < kViews
                          ? "S_sdo_create_layer_views, Error (%d), unable to duplicate %s's grants\n"
                          : "S_create_layer_views, Error (%d), unable to duplicate %s's grants\n",
                      session->xerr.dbms_code, view_table.c_str());
      undo(i + 1);
      return rc;
    }
  }
  return TQ_SUCCESS;
}

// ---- Orphan shapes ----------------------------------------------------------------------------

struct S_ORPHAN_NAMES {
  // The adds name stays empty unless the layer is versioned. The hints are complete Oracle hint
  // comments, used only by the form that has both a log and versions.
  std::string table, adds, column, hint_log, hint_base, hint_adds;
};

// One of the four deletes of a table (F<n> with fid, S<n> with sp_fid).
std::string S_orphan_delete(const S_ORPHAN_NAMES& n, const std::string& target, const char* key,
                            bool versioned, const TQ_LOGINFO* log) {
  const char* t = target.c_str();
  const char* b = n.table.c_str();
  const char* a = n.adds.c_str();
  const char* c = n.column.c_str();
  // Log and versioning choose one of four statements. A log limits the delete to the ids recorded
  // in it; versioning adds a second test against the adds table, since a feature may be held by a
  // row that is only there.
  if (log != nullptr && versioned) {
    const int32_t id = log->logfile_data_id;
    // The inner copy of the target is aliased F_, so the target's full name in the last condition
    // of each subquery can only mean the row of the outer DELETE. Without that condition a single
    // logged feature still in use would protect all the others.
    return format(
        // Each NOT EXISTS is tied to the row being deleted (F_ = that row), so a feature goes
        // when no row holds it, whatever the other logged features.
        "DELETE FROM %s WHERE %s IN (SELECT %s vek_row_id FROM VEK_LOGFILE_DATA %s WHERE "
        "%s.logfile_data_id = %d) AND NOT EXISTS (SELECT %s %s FROM VEK_LOGFILE_DATA %s, %s, %s "
        "%s WHERE %s.%s = %s.vek_row_id AND %s.%s = %s.%s AND %s.logfile_data_id = %d AND %s.%s = "
        "%s.%s) AND  NOT EXISTS (SELECT %s %s FROM VEK_LOGFILE_DATA %s, %s, %s %s WHERE %s.%s = "
        "%s.vek_row_id AND %s.%s = %s.%s AND %s.logfile_data_id = %d AND %s.%s = %s.%s)",
        t, key, n.hint_log.c_str(), "L_", "L_", id, n.hint_base.c_str(), c, "L_", b, t, "F_", b, c,
        "L_", b, c, "F_", key, "L_", id, "F_", key, t, key, n.hint_adds.c_str(), c, "L_", a, t,
        "F_", a, c, "L_", a, c, "F_", key, "L_", id, "F_", key, t, key);
  }
  if (log != nullptr)
    return format(
        "DELETE FROM %s WHERE %s IN (SELECT vek_row_id FROM VEK_LOGFILE_DATA WHERE "
        "logfile_data_id = %d) AND NOT EXISTS (SELECT %s FROM %s WHERE %s.%s = %s.%s)",
        t, key, log->logfile_data_id, c, b, b, c, t, key);
  if (versioned)
    return format(
        "DELETE FROM %s WHERE NOT EXISTS (SELECT %s FROM %s WHERE %s.%s = %s.%s) AND  NOT EXISTS "
        "(SELECT %s FROM %s WHERE %s.%s = %s.%s)",
        t, c, b, b, c, t, key, c, a, a, c, t, key);
  // NOT EXISTS rather than NOT IN matters in all four forms: the spatial column may hold nulls,
  // and a single null in a NOT IN list would keep every row from being deleted.
  return format("DELETE FROM %s WHERE NOT EXISTS (SELECT %s FROM %s WHERE %s.%s = %s.%s)", t, c,
                b, b, c, t, key);
}

int S_delete_orphans(DB_SESSION* session, const TQ_LAYERINFO& layer, int32_t registration_id,
                     const TQ_LOGINFO* log) {
  // An SDO_GEOMETRY layer keeps its shapes in the business table's own column, so there are no
  // separate feature rows to orphan.
  if (S_sdo_column(layer.layer_flags)) return TQ_SUCCESS;
  char feature[DB_NAME_SIZE] = {};
  char spix[DB_NAME_SIZE] = {};
  char table[DB_NAME_SIZE] = {};
  char adds[DB_NAME_SIZE] = {};
  char adds_bare[DB_NAME_SIZE] = {};
  char index[DB_NAME_SIZE] = {};
  char adds_index[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(&layer, feature, sizeof feature, 1);
  vek::db::store(spix, sizeof spix, format("%s.S%d", layer.owner, layer.layer_id).c_str());
  db_layer_qualified_name(&layer, table, sizeof table);
  db_shape_index_name(layer.layer_id, nullptr, index, sizeof index);
  db_adds_index_name(index, adds_index, sizeof adds_index);
  // Registration id 0 means a table without versions; the adds names then stay empty and the
  // statements do not mention them.
  const bool versioned = registration_id != 0;
  if (versioned) {
    db_adds_table_name(registration_id, layer.owner, adds, sizeof adds);
    // Two spellings are needed: the statement uses the name with its owner, while an Oracle hint
    // takes a table name without a schema.
    db_adds_table_name(registration_id, nullptr, adds_bare, sizeof adds_bare);
  }
  S_ORPHAN_NAMES n;
  n.table = table;
  n.adds = adds;
  n.column = layer.spatial_column;
  n.hint_log = format("/*+ INDEX(%s %s) */", "VEK_LOGFILE_DATA", "VEK_LOGFILE_DATA_IDX1");
  // Asks the optimizer to start from the logged ids and reach the business table through its shape
  // index, instead of scanning that table for each candidate row.
  n.hint_base = format("/*+ LEADING(%s) INDEX(%s %s) INDEX(%s %s) */", "L_", "L_",
                       "VEK_LOGFILE_DATA_IDX1", layer.table_name, index);
  n.hint_adds = format("/*+ LEADING(%s) INDEX(%s %s) INDEX(%s %s) */", "L_", "L_",
                       "VEK_LOGFILE_DATA_IDX1", adds_bare, adds_index);
  const struct {
    std::string target;
    const char* key;
    const char* what;
  } steps[] = {{feature, "fid", "Error when deleting orphan shapes from the feature table.\n"},
               {spix, "sp_fid",
                "Error when deleting orphan shapes entries from the spatial index table.\n"}};
  for (const auto& step : steps) {
    const std::string sql = S_orphan_delete(n, step.target, step.key, versioned, log);
    // Each delete commits on its own, so a failure on the second table leaves the first one
    // cleaned. Running the call again is harmless: both statements test the business rows, not
    // each other's result.
    const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_COMMIT);
    if (rc == 0) continue;
    const int ora = rc > 0 ? rc : session->xerr.dbms_code;
    TQS_print_debug(stderr, "db_layer_delete_orphan_shapes (%d) Execute Immediate error (%d).\n",
                    layer.layer_id, ora);
    TQS_print_debug(stderr, "%s", step.what);
    // Oracle's 942 (table or view does not exist) and 1031 (insufficient privileges) get codes of
    // their own; only the remaining errors are written into the session as TQ_DBMS_ERROR.
    if (ora == 942) return TQ_TABLE_NOEXIST;
    if (ora == 1031) return TQ_NO_PERMISSIONS;
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = ora;
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

}  // namespace

// A null log is allowed and widens the delete from the logged features to the whole F and S
// tables. Registration id 0 leaves the adds table out of the test.
int db_layer_delete_orphan_shapes(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                  int32_t registration_id, const TQ_LOGINFO* log) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_delete_orphans(session, *layer, registration_id, log);
  });
}

// The first of the two checks: it settles the storage kind and the bare table name that
// DB_layer_verify then builds on. The layer is both input and output.
extern "C" int DB_layer_verify_table(DB_SESSION* session, TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_verify_table(session, layer); });
}

// A caller must not treat every non-zero result as a refusal: TQ_SPATIAL_INDEX_NOT_BUILT comes
// with a completed record that carries no grid index.
extern "C" int DB_layer_verify(DB_SESSION* session, TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_verify(session, layer); });
}

// Works without a database session. It is not read-only, since a grid on an SDO_GEOMETRY layer has
// its sizes rewritten, and it returns TQ_SPATIAL_INDEX_NOT_BUILT without the adjustments that
// S_verify makes.
extern "C" int DB_layer_verify_spatial_index_parameters(TQ_LAYERINFO* layer) {
  if (layer == nullptr) return TQ_NULL_ARGUMENT;
  return S_verify_index(layer);
}

extern "C" int DB_layer_create_views(DB_SESSION* session, int32_t layer_id, const char* table,
                                     int32_t layer_flags, int32_t base_layer_id,
                                     int32_t /*unused*/, const char* owner,
                                     const char* base_table) {
  if (session == nullptr || table == nullptr || owner == nullptr) return TQ_NULL_ARGUMENT;
  // The geometry comes along with the business view's own column, so no further views are made.
  if (S_sdo_column(layer_flags)) return TQ_SUCCESS;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // Normalized layers are found by table name and ignore both layer ids; the other kinds are
    // found by id and ignore base_table, which may then be null.
    if ((layer_flags & DB_STORAGE_NORMALIZED) != 0)
      return S_sdo_create_layer_views(session, table, owner, base_table);
    return S_create_layer_views(session, layer_id, table, base_layer_id, owner);
  });
}

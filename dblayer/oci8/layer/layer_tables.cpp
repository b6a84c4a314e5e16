// A layer's own tables: the feature table F<n> and the grid index table S<n> with their five
// indexes, created with storage clauses from a size estimate or the layer's keyword, locked,
// dropped, truncated; shapes removed by entity type; a view layer's views dropped; and the
// index switches of the load-only mode, the business table's spatial-column index among them.
// A NORMALIZED layer's four tables are made by the Oracle Spatial storage; here they are
// locked (<t>_SDOGEOM and <t>_SDOINDEX), truncated and dropped.
//
// Every object is created and addressed under the layer's owner (owner.F<n>, owner.S<n>,
// owner.F<n>_UK1, ...), whichever session creates it, so that a layer made by the
// administrator for another user has all its objects where that user's searches look.
#include "dblayer/oci8/layer/layer_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/layer/layer_enable.h"
#include "dblayer/oci8/layer/layer_lookup.h"
#include "dblayer/oci8/registry/registry_table_ddl.h"
#include "dblayer/oci8/sdo/sdo_feature.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "vek/db_instance.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_table.h"
#include "vek/db_table_stats.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// These bits belong to different words: the first to the options of the table creation, the next
// two to a layer's layer_flags, and the last to the object_flags of a registration.
constexpr int32_t kNoTablesOption = 0x20;
constexpr int32_t kLoadOnly = 0x100000;
constexpr int32_t kAnnotation = 0x200000;
constexpr int32_t kMultiversioned = 8;

// ---- Size estimate ---------------------------------------------------------------------

int32_t S_clamp(double value) {
  // Fractions are cut and large values held at the 32-bit maximum: 232.5 gives 232, and 3000000000
  // gives 2147483647. A size above the range would otherwise not convert to a defined integer.
  const double t = static_cast<double>(static_cast<int64_t>(value));  // toward zero
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return t >= kMax ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(t);
}

// Further extents are a quarter of the first: an initial 352500 gets NEXT 88125.
std::string S_storage(int32_t initial) {
  return format(" STORAGE (INITIAL %d NEXT %d)", initial, S_clamp(0.25 * initial));
}

// ---- Keyword and layer -----------------------------------------------------------------

using Config = std::unique_ptr<DBTUNE_LAYER_CONFIG>;

// With every byte zero, hit_count is 0 and each clause is empty, so S_keyword_clause adds nothing
// for a layer without a keyword.
Config S_empty_config() {
  Config c = std::make_unique<DBTUNE_LAYER_CONFIG>();
  std::memset(c.get(), 0, sizeof *c);
  return c;
}

// A keyword's clause when the keyword was read with a hit count above minimum - 1.
const char* S_keyword_clause(const DBTUNE_LAYER_CONFIG& config, const char* clause,
                             int minimum = 1) {
  return config.hit_count >= minimum && clause[0] != '\0' ? clause : "";
}

// Runs statement as DDL; on failure the session record is saved, undo runs, and the record
// is put back, so that the caller reports the first failure.
template <typename Undo>
void S_undo_keeping_error(DB_SESSION* session, Undo&& undo) {
  // The copy has to be taken before undo runs, as the statements of the undo write to the same
  // record.
  const TQ_ERROR saved = session->xerr;
  undo();
  session->xerr = saved;
}

struct S_NAMES {
  std::string feature;  // owner.F<n>
  std::string spix;     // owner.S<n>
  std::string business; // owner.table
};

// Layer 12 of owner GIS gives GIS.F12 and GIS.S12. The owner comes from the layer, not from the
// session, so the names are right for an administrator too.
S_NAMES S_names(const TQ_LAYERINFO& layer) {
  return S_NAMES{format("%s.F%d", layer.owner, layer.layer_id),
                 format("%s.S%d", layer.owner, layer.layer_id),
                 format("%s.%s", layer.owner, layer.table_name)};
}

// The two tables that hold a layer's shapes and its index, which the lock and the truncation
// take: F<n> and S<n>, or for a NORMALIZED layer <t>_SDOGEOM and <t>_SDOINDEX.
S_NAMES S_storage_names(const TQ_LAYERINFO& layer) {
  S_NAMES names = S_names(layer);
  if (db_layer_storage_kind(layer.layer_flags) == DB_STORAGE_NORMALIZED) {
    names.feature = db_sdo_table_name(layer, "_SDOGEOM");
    names.spix = db_sdo_table_name(layer, "_SDOINDEX");
  }
  return names;
}

// Returns 0 or the Oracle number. Oracle commits around each DDL statement, so a rollback cannot
// take one back; this is why the creating functions below undo their work by dropping tables.
int S_ddl(DB_SESSION* session, const std::string& sql) {
  return db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
}

// ---- Creation --------------------------------------------------------------------------

int S_drop_table_kept(DB_SESSION* session, const std::string& table) {
  // The result of the drop itself is returned while the session keeps the error that led to it.
  int rc = 0;
  S_undo_keeping_error(session, [&] { rc = DB_table_drop(session, table.c_str()); });
  return rc;
}

// Creates F<n>, its three indexes and the grants, in that order, and leaves either all of them or
// no table. The statements come ready made from db_layer_table_ddl.
int S_create_feat_table(DB_SESSION* session, const TQ_LAYERINFO& layer, const char* business,
                        const DB_LAYER_TABLE_DDL& ddl) {
  const std::string feature = S_names(layer).feature;
  if (S_ddl(session, ddl.feature_table) != 0) {
    TQS_print_debug(stderr, "S_create_feat_table(F%d) Error(%d).\n", layer.layer_id,
                    session->xerr.dbms_code);
    TQS_print_debug(stderr, "SQL:\n%s\n\n", ddl.feature_table.c_str());
    return TQ_DBMS_ERROR;
  }
  // A load-only layer is filled without indexes; DB_layer_enable_feat_indices creates them later
  // under the same names.
  if ((layer.layer_flags & kLoadOnly) == 0) {
    const char* labels[3] = {"UK1", "IX2", "IX3"};
    for (int i = 0; i < 3; ++i) {
      if (S_ddl(session, ddl.feature_indexes[i]) == 0) continue;
      TQS_print_debug(stderr, "S_create_feat_table(%s) Error(%d).\n", labels[i],
                      session->xerr.dbms_code);
      // Dropping the table also removes the indexes made in earlier rounds of the loop.
      S_drop_table_kept(session, feature);
      TQS_print_debug(stderr, "SQL:\n%s\n\n", ddl.feature_indexes[i].c_str());
      return TQ_DBMS_ERROR;
    }
  }
  // The business table's grants are repeated on F<n>, so that users who may read the one can read
  // the shapes in the other. A table without them is of no use to those users and is dropped
  // again.
  if (int rc = db_table_copy_grants(session, business, feature.c_str(), 1); rc != 0) {
    TQS_print_debug(stderr, "S_create_feat_table, Error (%d), unable to duplicate %s's grants\n",
                    rc, business);
    S_drop_table_kept(session, feature);
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// The counterpart of S_create_feat_table for S<n>. On failure it removes its own table only; F<n>
// is left to the caller.
int S_create_spix_table(DB_SESSION* session, const TQ_LAYERINFO& layer, const char* business,
                        const DB_LAYER_TABLE_DDL& ddl) {
  const std::string spix = S_names(layer).spix;
  if (S_ddl(session, ddl.index_table) != 0) {
    TQS_print_debug(stderr, "S_create_spix_table(S%d_) Error(%d).\n", layer.layer_id,
                    session->xerr.dbms_code);
    TQS_print_debug(stderr, "SQL:\n%s\n\n", ddl.index_table.c_str());
    // The full statement is kept in the second message of the error record, cut to the size of
    // that field by the bounded store.
    vek::db::store(session->xerr.message2, sizeof session->xerr.message2,
                   format("Error executing: %s\n", ddl.index_table.c_str()).c_str());
    return TQ_DBMS_ERROR;
  }
  if ((layer.layer_flags & kLoadOnly) == 0) {
    const char* labels[2] = {"IX1", "IX2"};
    for (int i = 0; i < 2; ++i) {
      if (S_ddl(session, ddl.index_indexes[i]) == 0) continue;
      TQS_print_debug(stderr, "S_create_spix_table(%s) Error(%d).\n", labels[i],
                      session->xerr.dbms_code);
      S_drop_table_kept(session, spix);
      TQS_print_debug(stderr, "SQL:\n%s\n\n", ddl.index_indexes[i].c_str());
      return TQ_DBMS_ERROR;
    }
  }
  if (int rc = db_table_copy_grants(session, business, spix.c_str(), 1); rc != 0) {
    TQS_print_debug(stderr, "S_create_spix_table, Error (%d), unable to duplicate %s's grants\n",
                    rc, business);
    S_drop_table_kept(session, spix);
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Checks the keyword, looks the layer up and branches on its storage flags. The order of the
// branches matters, since a layer may carry several of these bits at once and the first branch
// that fits decides.
int S_create_tables(DB_SESSION* session, int32_t layer_id, const char* business,
                    int32_t options, int32_t feature_count, int32_t average_points,
                    const char* keyword) {
  if ((options & kNoTablesOption) != 0) return TQ_SUCCESS;
  db_clear_xerr(session);
  // Without a keyword the configuration stays empty, and no storage clause is taken from it.
  Config config = S_empty_config();
  if (keyword != nullptr && keyword[0] != '\0') {
    if (int rc = db_dbtune_get_layer_config(session, config.get(), keyword); rc != 0) return rc;
    // The read itself may succeed and still find too little under the keyword, so the hit count is
    // tested separately.
    if (config->hit_count < vek::db::kHitCountFound) {
      TQS_print_debug(stderr, "DB_create_layer_tables() Invalid Layer Configuration keyword '%s'.\n",
                      keyword);
      return TQ_DBTUNE_KEYWORD_EMPTY;
    }
  }
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  const int32_t flags = layer.layer_flags;
  // LONG RAW or BLOB leads into this branch whatever else is set. WKB does so only when no SDO or
  // NORMALIZED bit stands beside it; with one, the later branches decide.
  if ((flags & (DB_STORAGE_LONG_RAW | DB_STORAGE_BLOB | DB_STORAGE_WKB)) != 0 &&
      ((flags & (DB_STORAGE_LONG_RAW | DB_STORAGE_BLOB)) != 0 ||
       (flags & (DB_STORAGE_SDO_OBJECT | DB_STORAGE_SDO_COLUMN | DB_STORAGE_NORMALIZED)) == 0)) {
    DB_LAYER_TABLE_DDL ddl;
    if (int rc = db_layer_table_ddl(layer, feature_count, average_points, *config, &ddl); rc != 0)
      return rc;
    if (int rc = S_create_feat_table(session, layer, business, ddl); rc != 0) return rc;
    const int rc = S_create_spix_table(session, layer, business, ddl);
    // F<n> already exists at this point, so a failure with S<n> takes it away too and a repeated
    // call finds the name free.
    if (rc != 0) {
      if (S_drop_table_kept(session, S_names(layer).feature) != 0)
        TQS_print_debug(stderr, "S_create_spix_table failed.  S_drop_feat_table() failed.\n");
    }
    return rc;
  }
  if ((flags & DB_STORAGE_SDO_OBJECT) != 0 && (flags & DB_STORAGE_SDO_COLUMN) == 0) {
    // The objects live in F<n>: the table, its geometry metadata row and its Oracle Spatial
    // index (a layer without them could store nothing).
    DB_LAYER_TABLE_DDL ddl;
    if (int rc = db_layer_table_ddl(layer, feature_count, average_points, *config, &ddl); rc != 0)
      return rc;
    if (int rc = S_create_feat_table(session, layer, business, ddl); rc != 0) return rc;
    // Tells a metadata row made by this call from one that was there before; the undo below
    // removes only the former.
    bool inserted = false;
    // Oracle Spatial needs the metadata row of a geometry column before it can index that column,
    // so this step comes first.
    int rc = db_sqltype_layer_metadata_step(session, layer, *config, &inserted);
    if (rc == 0 && (flags & kLoadOnly) == 0)
      rc = db_sqltype_create_feature_index(session, layer, *config);
    if (rc != 0) {
      S_drop_table_kept(session, S_names(layer).feature);
      // The metadata row of F<n> goes with it when this call made it.
      if (inserted)
        db_sqltype_undo_inserted_metadata(
            session, layer.owner, ("F" + std::to_string(layer.layer_id)).c_str(), "POINTS", 0);
    }
    return rc;
  }
  // The geometry is a column of the business table here, so there is no table to create and only
  // its metadata row is seen to.
  if ((flags & (DB_STORAGE_SDO_OBJECT | DB_STORAGE_SDO_COLUMN)) != 0)
    return db_sqltype_layer_metadata_step(session, layer, *config);
  if ((flags & DB_STORAGE_NORMALIZED) != 0)
    return db_sdo_CreateLayerTables(session, &layer, layer.table_name, feature_count,
                                    average_points, config.get(), (flags & kLoadOnly) != 0 ? 1 : 0);
  return TQ_INVALID_LAYER_STORAGE;
}

// ---- Locks, drops, truncation ----------------------------------------------------------

int S_lock(DB_SESSION* session, const std::string& tables, bool commit_on_failure) {
  vek::db::SdaGuard g(session);
  const std::string sql = format("LOCK TABLE %s IN EXCLUSIVE MODE NOWAIT", tables.c_str());
  // A table that does not exist needs no lock and counts as success, here and after the execute,
  // so that a half-removed layer can still be dropped.
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) {
    const int ora = db_sda_get_error(&g.sda).ora_code;
    if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_SUCCESS;
    return rc;
  }
  if (db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) == 0) return TQ_SUCCESS;
  // The absolute value lets the comparisons below hold whichever sign the number was stored with.
  const int ora = std::abs(db_sda_get_error(&g.sda).ora_code);
  if (ora == DB_ORA_TABLE_NOT_FOUND || ora == DB_ORA_NO_DATA) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  // Set for the second lock of db_lock_layer_tables. The commit releases the storage tables locked
  // just before, which would otherwise stay locked although the caller was told that it has no
  // lock.
  if (commit_on_failure) {
    db_commit(session);
    return ora == DB_ORA_RESOURCE_BUSY ? TQ_LAYER_INUSE : TQ_DBMS_ERROR;
  }
  // NOWAIT makes Oracle answer at once when another session holds a table, and that becomes
  // TQ_LAYER_INUSE instead of a wait.
  if (ora == DB_ORA_RESOURCE_BUSY) return TQ_LAYER_INUSE;
  TQS_print_debug(stderr, "S_lock_layer_tables Error(%d).\n", ora);
  db_set_dbms_error(session, db_sda_get_error(&g.sda));
  return TQ_DBMS_ERROR;
}

// Missing tables and keys count as dropped; the session's DBMS code tells a primary-key drop
// on a missing table from a refused one.
bool S_missing(DB_SESSION* session, int rc) {
  // Looks at the session's error record as well as at rc, so it must be asked before another
  // statement changes that record.
  return rc == 0 || rc == DB_ORA_NO_PRIMARY_KEY || rc == TQ_TABLE_NOEXIST ||
         (rc == TQ_DBMS_ERROR && std::abs(session->xerr.dbms_code) == DB_ORA_TABLE_NOT_FOUND);
}

// Takes the tables away according to the storage kind. Objects that are already gone do not count
// as failures, so the call can be repeated after a partial drop.
int S_drop_tables(DB_SESSION* session, int32_t layer_id) {
  int32_t kind = 0;
  if (int rc = db_layer_get_storage_type(session, nullptr, layer_id, &kind); rc != 0) return rc;
  TQ_LAYERINFO layer{};
  // The result is kept rather than returned at once, because each kind of storage below decides
  // for itself what a failed lookup means.
  const int lookup = db_layer_lookup(session, layer_id, &layer);
  switch (kind) {
    case DB_STORAGE_SDO_OBJECT:
      // The geometry metadata row of F<n>.POINTS goes first; its failure is not reported.
      if (lookup == 0) {
        S_undo_keeping_error(session, [&] {
          db_layer_delete_feature_sdo_geom_metadata(session, layer_id, session->release_index);
        });
      }
      [[fallthrough]];
    case DB_STORAGE_LONG_RAW:
    case DB_STORAGE_WKB:
    case DB_STORAGE_BLOB: {
      if (lookup != 0) return lookup;
      // Finds out whether another session is using the layer before any table is dropped. The DDL
      // that follows commits, which also ends this lock.
      if (int rc = db_lock_layer_tables(session, layer_id); rc != 0) return rc;
      const S_NAMES names = S_names(layer);
      // Every drop is tried; the first failure other than "already gone" is reported.
      TQ_ERROR first{};
      int failure = 0;
      // The first real failure is kept along with its error record, because later drops overwrite
      // the session's copy. The drops themselves go on, so as little as possible is left behind.
      auto step = [&](int rc) {
        if (S_missing(session, rc) || failure != 0) return;
        failure = rc;
        first = session->xerr;
      };
      // CASCADE in this step also removes foreign keys that refer to the table and would make
      // Oracle refuse the drop after it.
      step(db_drop_primary_constraint(session, layer_id));
      step(DB_table_drop(session, names.feature.c_str()));
      step(DB_table_drop(session, names.spix.c_str()));
      // The cached layer is discarded even after a failure, since some of its tables may be gone
      // by now.
      db_layer_cache_evict(session, layer_id);
      if (failure != 0) {
        session->xerr = first;
        return failure;
      }
      // Clears what missing tables or keys left in the record, so that success does not come with
      // an old error.
      db_clear_xerr(session);
      return TQ_SUCCESS;
    }
    case DB_STORAGE_NORMALIZED: {
      if (lookup != 0) return lookup;
      if (int rc = db_lock_layer_tables(session, layer_id); rc != 0) return rc;
      const TQ_ERROR kept = session->xerr;
      // The results of these four drops are not looked at, and the record is put back, so the call
      // succeeds even when some of the tables do not exist.
      for (const char* suffix : {"_SDOGEOM", "_SDOINDEX", "_SDOLAYER", "_SDODIM"})
        DB_table_drop(session, db_sdo_table_name(layer, suffix).c_str());
      session->xerr = kept;
      db_layer_cache_evict(session, layer_id);
      return TQ_SUCCESS;
    }
    // The shapes are in the business table, so there is nothing to drop and only a failed lookup
    // is reported.
    case DB_STORAGE_SDO_COLUMN:
      return lookup;
    default:
      return TQ_INVALID_LAYER_STORAGE;
  }
}


// Empties the shape tables and then sets the business table's spatial column to NULL, with the
// layer's trigger taken off meanwhile. A truncate commits by itself, so a failure in a later step
// does not bring the shapes back.
int S_truncate(DB_SESSION* session, int32_t layer_id, const TQ_REGINFO& registration) {
  db_clear_xerr(session);
  int32_t kind = 0;
  if (int rc = db_layer_get_storage_type(session, nullptr, layer_id, &kind); rc != 0) return rc;
  if (kind == DB_STORAGE_SDO_COLUMN) return TQ_SUCCESS;
  if (kind != DB_STORAGE_LONG_RAW && kind != DB_STORAGE_WKB && kind != DB_STORAGE_SDO_OBJECT &&
      kind != DB_STORAGE_BLOB && kind != DB_STORAGE_NORMALIZED)
    return TQ_INVALID_LAYER_STORAGE;
  if (int rc = db_lock_layer_tables(session, layer_id); rc != 0) return rc;
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  const S_NAMES names = S_storage_names(layer);
  // The geometry rows go before their tiles; F<n> goes after its grid cells.
  const bool normalized = kind == DB_STORAGE_NORMALIZED;
  for (const std::string* table : {normalized ? &names.feature : &names.spix,
                                   normalized ? &names.spix : &names.feature}) {
    // TRUNCATE frees the storage without visiting the rows and cannot be rolled back. "No data" is
    // accepted as an already empty table.
    const int rc = S_ddl(session, format("truncate table %s drop storage\n", table->c_str()));
    if (rc != 0 && rc != DB_ORA_NO_DATA) return TQ_DBMS_ERROR;
  }
  const bool versioned = (registration.object_flags & kMultiversioned) != 0;
  // Registrations with the multiversioned bit skip both the drop here and the creation further
  // down, so the two tests must stay alike.
  if (!versioned) {
    if (int rc = DB_layer_drop_user_trigger(session, layer_id); rc != 0) return rc;
  }
  // The feature ids still stored in the business rows no longer lead to a shape once F<n> is
  // empty, so they are removed as well.
  if (int rc = DB_layer_null_spatial_column(session, &layer, &registration, nullptr); rc != 0)
    return rc;
  // A load-only layer gets its trigger back disabled, so the switch to normal mode finds it.
  if (!versioned) {
    if (int rc = DB_layer_create_user_trigger(session, &layer); rc != 0) return rc;
    if ((layer.layer_flags & kLoadOnly) != 0) {
      if (int rc = db_disable_user_trigger(session, layer.owner, "SPCOL_DEL_CASCADE", layer_id);
          rc != 0)
        return rc;
    }
  }
  return db_commit(session) == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// Removes shapes by setting the business column to NULL for features of the chosen types; the
// statement only reads F<n>. For layer 12 of GIS.ROADS with column SHAPE and mask 8 it is: UPDATE
// GIS.ROADS SET SHAPE = NULL WHERE SHAPE IN (select fid from GIS.F12 WHERE entity = 4 OR entity =
// 260).
int S_delete_feat_by_entity(DB_SESSION* session, int32_t layer_id, int32_t mask) {
  db_clear_xerr(session);
  if (mask == 0) return TQ_SUCCESS;
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  if ((layer.layer_flags & DB_STORAGE_NORMALIZED) != 0)
    return db_sdo_DeleteFeatByEntity(session, &layer, mask);
  const std::string condition = db_layer_entity_condition(mask);
  // A mask with none of the known bits, such as 0x20, gives no condition. Going on would leave an
  // empty WHERE in the subquery.
  if (condition.empty()) return TQ_SUCCESS;
  const S_NAMES names = S_names(layer);
  const std::string sql =
      format("UPDATE %s SET %s = NULL   WHERE %s IN (select fid from %s WHERE %s)",
             names.business.c_str(), layer.spatial_column, layer.spatial_column,
             names.feature.c_str(), condition.c_str());
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_NORMAL);
  // No matching feature is a normal outcome, not an error.
  if (rc != 0 && rc != DB_ORA_NO_DATA) return TQ_DBMS_ERROR;
  if (const int commit = db_commit(session); commit != 0) {
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = commit;
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Drops the views that stand in for the storage tables of a view layer. The kind comes from the
// stored layer, but whether an S<n> view is expected is read from the caller's flags.
int S_drop_views(DB_SESSION* session, int32_t layer_id, int32_t flags) {
  int32_t kind = 0;
  if (int rc = db_layer_get_storage_type(session, nullptr, layer_id, &kind); rc != 0) return rc;
  if (kind != DB_STORAGE_LONG_RAW && kind != DB_STORAGE_SDO_OBJECT && kind != DB_STORAGE_BLOB &&
      kind != DB_STORAGE_NORMALIZED)
    return TQ_INVALID_LAYER_STORAGE;
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  const S_NAMES names = S_names(layer);
  int failure = 0;
  // Each view is tried even after a failure, and a missing one is passed over. With several
  // failures the code of the last one is returned.
  auto drop = [&](const std::string& view) {
    const int rc = DB_view_drop(session, view.c_str());
    if (rc != 0 && rc != TQ_VIEW_NOEXIST) failure = rc;
  };
  if (kind == DB_STORAGE_NORMALIZED) {
    for (const char* suffix : {"_SDOGEOM", "_SDOINDEX", "_SDOLAYER", "_SDODIM"})
      drop(format("%s.%s%s", layer.owner, layer.table_name, suffix));
  } else {
    drop(names.feature);
    // A layer of SDO objects is indexed by Oracle Spatial, not by a grid table, so it has no S<n>
    // view.
    if ((flags & DB_STORAGE_SDO_OBJECT) == 0) drop(names.spix);
  }
  if (failure != 0) return failure;
  db_layer_cache_evict(session, layer_id);
  return TQ_SUCCESS;
}

// ---- Index switches --------------------------------------------------------------------

// Drops the indexes in order, stopping at the first failure other than a missing index.
int S_drop_indexes(DB_SESSION* session, const std::vector<std::string>& names,
                   const char* function) {
  for (const std::string& name : names) {
    const int rc = S_ddl(session, "DROP INDEX " + name);
    // An index that is not there counts as dropped, so disabling twice gives the same result as
    // once.
    if (rc == 0 || rc == DB_ORA_INDEX_NOT_FOUND) continue;
    TQS_print_debug(stderr, "%s ExImmed Error (%d)\n", function, rc);
    session->xerr.error_code = rc;
    db_rollback(session);
    return TQ_FAILURE;
  }
  // Removes the "index not found" error that a skipped index may have left behind.
  db_clear_xerr(session);
  return TQ_SUCCESS;
}

// Reads the clauses of the keyword stored with the layer, so indexes rebuilt later get the storage
// chosen for it. A keyword with no hits is accepted here, as S_keyword_clause then returns an
// empty clause.
int S_layer_config(DB_SESSION* session, const TQ_LAYERINFO& layer, Config& config) {
  config = S_empty_config();
  if (layer.config_keyword[0] == '\0') return TQ_SUCCESS;
  return db_dbtune_get_layer_config(session, config.get(), layer.config_keyword);
}

// Rebuilds the three indexes of F<n> in turn. Because each CREATE commits, a failure at the second
// leaves the first in place.
int S_enable_feat(DB_SESSION* session, int32_t layer_id) {
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  Config config;
  if (int rc = S_layer_config(session, layer, config); rc != 0) return rc;
  const std::string f = S_names(layer).feature;
  const char* t = f.c_str();
  struct Step {
    std::string sql;
    std::string name;
  };
  // Names and columns have to agree with db_layer_table_ddl and with the list in
  // DB_layer_disable_feat_indices; an index under another name would not be found by the drop.
  const Step steps[] = {
      {format("CREATE UNIQUE INDEX %s_UK1 ON %s (FID) ", t, t) +
           S_keyword_clause(*config, config->F_INDEX_FID),
       format("%s_UK1", t)},
      {format("CREATE INDEX %s_AREA_IX2 ON %s (AREA) ", t, t) +
           S_keyword_clause(*config, config->F_INDEX_AREA),
       format("%s_AREA_IX2", t)},
      {format("CREATE INDEX %s_LEN_IX3 ON %s (LEN) ", t, t) +
           S_keyword_clause(*config, config->F_INDEX_LEN),
       format("%s_LEN_IX3", t)}};
  for (const Step& s : steps) {
    const int rc = db_sda_execute_immediate(session, s.sql.c_str(), 1, DB_EXEC_DDL);
    if (rc == 0) continue;
    TQS_print_debug(stderr, "DB_layer_enable_feat_indices ExImmed Error (%d)\n", rc);
    TQS_print_debug(stderr, "SQL stmt <%s>\n", s.sql.c_str());
    session->xerr.error_code = rc;
    // The name of the index is added to the error text because the code alone does not tell which
    // of the three failed.
    db_append_xerr_text(session, s.name.c_str());
    db_rollback(session);
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Does the same for the two indexes of the grid table. These use the keyword clauses rather than a
// size estimate, for which no feature count is passed in.
int S_enable_spix(DB_SESSION* session, int32_t layer_id) {
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  Config config;
  if (int rc = S_layer_config(session, layer, config); rc != 0) return rc;
  const std::string s = S_names(layer).spix;
  const char* t = s.c_str();
  // The first index begins with gx and gy and holds all seven columns of the table, so a search by
  // cell can be answered from the index alone. The second finds the cells of one feature. Unquoted
  // Oracle names ignore case, so _ix1 here and _IX1 in the error text are the same index.
  const std::string sql[2] = {
      format("CREATE UNIQUE INDEX %s_ix1 on %s (gx,gy,emaxx,emaxy,eminx,eminy,sp_fid) ", t, t) +
          S_keyword_clause(*config, config->S_INDEX_ALL),
      format("CREATE INDEX %s_ix2 on %s (sp_fid) ", t, t) +
          S_keyword_clause(*config, config->S_INDEX_SP_FID)};
  for (int i = 0; i < 2; ++i) {
    const int rc = db_sda_execute_immediate(session, sql[i].c_str(), 1, DB_EXEC_DDL);
    if (rc == 0) continue;
    if (i == 0)
      TQS_print_debug(stderr, "DB_layer_enable_spix_indices ExImmed Error creating %s_ix1(%d)\n", t,
                      rc);
    else
      TQS_print_debug(stderr, "DB_layer_enable_spix_indices ExImmed Error creating %s_IX2(%d)\n", t,
                      rc);
    TQS_print_debug(stderr, "SQL stmt <%s>\n", sql[i].c_str());
    session->xerr.error_code = rc;
    db_append_xerr_text(session, format("%s_IX%d", t, i + 1).c_str());
    db_rollback(session);
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// A<n>_IX1 or its adds-table twin (the twin is named from the bare index name), qualified
// with owner when one is given.
std::string S_shape_index(int32_t layer_id, const char* owner, bool adds) {
  // The bare name is built first and the owner is put in front at the very end, because the twin's
  // name is formed from a name without an owner.
  char index[DB_NAME_SIZE] = {};
  db_shape_index_name(layer_id, nullptr, index, sizeof index);
  std::string name = index;
  if (adds) {
    char twin[DB_NAME_SIZE] = {};
    db_adds_index_name(index, twin, sizeof twin);
    name = twin;
  }
  // Without an owner the name stays bare, and Oracle then takes it from the session's own schema.
  return owner != nullptr && owner[0] != '\0' ? format("%s.%s", owner, name.c_str()) : name;
}

// The business table's spatial-column index (adds false) or its twin on the adds table.
int S_enable_shape_index(DB_SESSION* session, const TQ_LAYERINFO& layer, bool adds,
                         int32_t registration_id) {
  Config config = S_empty_config();
  if (layer.config_keyword[0] != '\0') {
    if (int rc = db_dbtune_get_layer_config(session, config.get(), layer.config_keyword); rc != 0)
      return rc;
    // Stricter than S_layer_config: a layer that names a keyword must find enough entries under
    // it, or no index is made.
    if (config->hit_count < vek::db::kHitCountFound) return TQ_DBTUNE_KEYWORD_EMPTY;
  }
  const std::string name = S_shape_index(layer.layer_id, layer.owner, adds);
  std::string sql;
  const char* function = adds ? "DB_layer_enable_adds_indices" : "DB_layer_enable_attr_indices";
  // The two cases differ in table, clause and uniqueness. The adds table is found from the
  // registration id, and its index allows repeated values; in the business table a feature id may
  // occur in one row only. Rows without a shape do not conflict there, since Oracle leaves keys
  // that are entirely NULL out of such an index.
  if (adds) {
    char table[DB_NAME_SIZE] = {};
    db_adds_table_name(registration_id, layer.owner, table, sizeof table);
    sql = format("CREATE INDEX %s on %s (%s) ", name.c_str(), table, layer.spatial_column) +
          S_keyword_clause(*config, config->A_INDEX_SHAPE, vek::db::kHitCountFound);
  } else {
    sql = format("CREATE UNIQUE INDEX %s on %s.%s (%s) ", name.c_str(), layer.owner,
                 layer.table_name,
                 layer.spatial_column) +
          S_keyword_clause(*config, config->B_INDEX_SHAPE, vek::db::kHitCountFound);
  }
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
  if (rc == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr, "%s Execute Error (%d) creating index %s\n", function,
                  session->xerr.error_code, name.c_str());
  TQS_print_debug(stderr, "SQL stmt <%s>\n", sql.c_str());
  db_append_xerr_text(session, name.c_str());
  return rc;
}

int S_disable_shape_index(DB_SESSION* session, int32_t layer_id, bool adds) {
  TQ_LAYERINFO layer{};
  // A layer that can no longer be looked up does not stop the drop: its index name depends on the
  // layer id alone, and only the owner in front is lost.
  const bool known = db_layer_lookup(session, layer_id, &layer) == 0;
  const std::string name = S_shape_index(layer_id, known ? layer.owner : nullptr, adds);
  const int rc = DB_table_drop_index(session, nullptr, name.c_str());
  // A missing index is what the caller wants to reach, so it is reported as success.
  return rc == TQ_INDEX_NOEXIST ? TQ_SUCCESS : rc;
}

}  // namespace

// ---- Shared steps ------------------------------------------------------------------------

DB_LAYER_SIZE_CLAUSES db_layer_size_clauses(int32_t feature_count, int32_t average_points) {
  // Works in 64 bits because 155 * n alone passes the 32-bit range from about 13.9 million
  // features on. The estimate is 155 bytes a feature plus 8 for each point: 1000 features of 10
  // points give 155000 + 80000 = 235000.
  const int64_t n = feature_count;
  const int64_t t = 155 * n + 8 * static_cast<int64_t>(average_points) * n;
  DB_LAYER_SIZE_CLAUSES out;
  // The limits are 1, 10 and 100 MB, each belonging to the lower band. The band selects the
  // reserve factor in the tables below, which shrinks as the layer grows; 235000 falls in band 1
  // with a factor of 1.5.
  out.band = t <= 0x100000 ? 1 : t <= 0xa00000 ? 2 : t <= 0x6400000 ? 3 : 4;
  static constexpr double kFeature[4] = {1.5, 1.5, 1.2, 0.0};
  static constexpr double kIndex[4] = {1.5, 1.5, 1.2, 1.15};
  static constexpr double kTable[4] = {1.5, 1.5, 1.2, 1.15};
  static constexpr double kIx1[4] = {1.5, 1.5, 1.2, 1.15};
  static constexpr double kIx2[4] = {1.5, 1.5, 1.5, 1.15};
  const int b = out.band - 1;
  // The largest band does not scale with the estimate: the feature table starts with a fixed 100
  // MB and grows by 15 MB. The 0.0 in kFeature is therefore not used.
  if (out.band == 4) {
    out.feature_table = format(" STORAGE (INITIAL %d NEXT %d)", 104857600, 15728640);
  } else {
    out.feature_table = S_storage(S_clamp(kFeature[b] * static_cast<double>(t)));
  }
  // Twelve bytes an entry: 1000 features in band 1 give 18000 with NEXT 4500.
  out.feature_index = S_storage(S_clamp(kIndex[b] * static_cast<double>(12 * n)));
  // The grid table is reckoned at 1.6 rows a feature, cut to a whole number, so 7 features give 11
  // rows. For 1000 features r is 1600, and band 1 yields 240000 for the table, 33600 for the first
  // index and 28800 for the second.
  const double r = static_cast<double>(static_cast<int64_t>(1.6 * static_cast<double>(n)));
  out.index_table = S_storage(S_clamp(kTable[b] * (100 * r)));
  out.index_ix1 = S_storage(S_clamp(kIx1[b] * (14 * r)));
  out.index_ix2 = S_storage(S_clamp(kIx2[b] * (12 * r)));
  return out;
}

// Only writes SQL text and runs nothing, so a storage type it cannot describe is refused before
// any table exists. S_create_tables uses it for grid layers and for SDO objects; the latter run
// only the statements for the feature table.
int db_layer_table_ddl(const TQ_LAYERINFO& layer, int32_t feature_count, int32_t average_points,
                       const DBTUNE_LAYER_CONFIG& config, DB_LAYER_TABLE_DDL* out) {
  const int32_t flags = layer.layer_flags;
  // The first type that fits wins, so a layer with both the LONG RAW and the SDO bit gets a LONG
  // RAW column.
  const char* points = (flags & DB_STORAGE_LONG_RAW) != 0     ? "points LONG RAW"
                       : (flags & DB_STORAGE_SDO_OBJECT) != 0 ? "points MDSYS.SDO_GEOMETRY"
                       : (flags & DB_STORAGE_BLOB) != 0       ? "points BLOB"
                                                              : nullptr;
  if (points == nullptr) return TQ_INVALID_LAYER_STORAGE;
  const S_NAMES names = S_names(layer);
  const char* f = names.feature.c_str();
  const char* s = names.spix.c_str();
  // The text ends in a comma on purpose: the shape column and the closing bracket are added below.
  std::string table = format(
      "CREATE TABLE %s%s%s%s%s%s%s%s%s", f, " (fid INTEGER NOT NULL, ",
      "numofpts INTEGER NOT NULL, entity SMALLINT NOT NULL, ",
      "eminx FLOAT(64) NOT NULL, eminy FLOAT(64) NOT NULL, ",
      "emaxx FLOAT(64) NOT NULL, emaxy FLOAT(64) NOT NULL, ",
      "eminz FLOAT(64) NULL, emaxz FLOAT(64) NULL, ",
      "min_measure FLOAT(64) NULL, max_measure FLOAT(64) NULL, ",
      "area FLOAT(64) NOT NULL, len FLOAT(64) NOT NULL, ", "");
  // Asks for the column type actually chosen above instead of the flag, as the SDO bit may be set
  // while LONG RAW was taken.
  const bool sdo = std::strcmp(points, "points MDSYS.SDO_GEOMETRY") == 0;
  // Annotation layers get a text column, and SDO ones a LONG RAW column as well. Oracle allows a
  // single LONG column in a table, so that second one could not stand beside a LONG RAW shape.
  if ((flags & kAnnotation) == 0)
    table += format("%s)", points);
  else if (sdo)
    table += format("%s, anno LONG RAW NULL, anno_text VARCHAR(256) NULL)", points);
  else
    table += format("%s, anno_text VARCHAR(256) NULL)", points);
  DB_LAYER_TABLE_DDL& d = *out;
  d.feature_table = table;
  d.feature_indexes[0] = format("CREATE UNIQUE INDEX %s_UK1 ON %s (FID) ", f, f);
  d.feature_indexes[1] = format("CREATE INDEX %s_AREA_IX2 ON %s (AREA) ", f, f);
  d.feature_indexes[2] = format("CREATE INDEX %s_LEN_IX3 ON %s (LEN) ", f, f);
  d.index_table = format("CREATE TABLE %s%s%s%s%s", s, " (sp_fid INTEGER NOT NULL,",
                         "gx INTEGER NOT NULL, gy INTEGER NOT NULL,",
                         "eminx INTEGER NOT NULL, eminy INTEGER NOT NULL,",
                         "emaxx INTEGER NOT NULL, emaxy INTEGER NOT NULL)");
  d.index_indexes[0] =
      format("CREATE UNIQUE INDEX %s_ix1 on %s (gx,gy,emaxx,emaxy,eminx,eminy,sp_fid) ", s, s);
  d.index_indexes[1] = format("CREATE INDEX %s_ix2 on %s (sp_fid) ", s, s);
  // Clauses come from the estimate or from the keyword, never from both.
  if (feature_count > 0) {
    const DB_LAYER_SIZE_CLAUSES sizes = db_layer_size_clauses(feature_count, average_points);
    d.feature_table += sizes.feature_table;
    for (std::string& index : d.feature_indexes) index += sizes.feature_index;
    d.index_table += sizes.index_table;
    d.index_indexes[0] += sizes.index_ix1;
    d.index_indexes[1] += sizes.index_ix2;
  } else {
    d.feature_table += S_keyword_clause(config, config.F_STORAGE);
    d.feature_indexes[0] += S_keyword_clause(config, config.F_INDEX_FID);
    d.feature_indexes[1] += S_keyword_clause(config, config.F_INDEX_AREA);
    d.feature_indexes[2] += S_keyword_clause(config, config.F_INDEX_LEN);
    d.index_table += S_keyword_clause(config, config.S_STORAGE);
    d.index_indexes[0] += S_keyword_clause(config, config.S_INDEX_ALL);
    d.index_indexes[1] += S_keyword_clause(config, config.S_INDEX_SP_FID);
  }
  return TQ_SUCCESS;
}

// Turns mask bits into tests of the entity column, each type together with its multipart form.
// Mask 6 gives codes 1 and 2 and the text "entity = 2 OR entity = 258 OR entity = 1 OR entity =
// 257". The terms are joined by bare ORs, so a caller that adds an AND must put parentheses around
// the result.
std::string db_layer_entity_condition(int32_t mask) {
  std::vector<int> codes;
  const int32_t bits[5] = {1, 2, 4, 8, 0x10};
  const int values[5] = {0, 1, 2, 4, 8};
  for (int i = 0; i < 5; ++i) {
    if ((mask & bits[i]) != 0) codes.push_back(values[i]);
  }
  std::string condition;
  // This bit takes in all multipart shapes, whatever their type. With mask 0x40008 the text is
  // "entity > 256 OR entity = 4 OR entity = 260".
  if ((mask & 0x40000) != 0) {
    condition = format("entity > %d", 256);
    if (!codes.empty()) condition += " OR ";
  }
  // Runs from the highest code to the lowest, with an OR before each term but the first.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    if (it != codes.rbegin()) condition += " OR ";
    condition += format("entity = %d OR entity = %d", *it, *it + 256);
  }
  return condition;
}

// Returns 0 or DB_ORA_NO_PRIMARY_KEY when no key is left, and S_missing accepts both. Other errors
// come back as TQ_DBMS_ERROR with the Oracle number in the session record, where S_missing looks
// for a missing table.
int db_drop_primary_constraint(DB_SESSION* session, int32_t layer_id) {
  TQ_LAYERINFO layer{};
  std::string table;
  if (db_layer_lookup(session, layer_id, &layer) == 0) {
    table = S_names(layer).feature;
  } else {
    // When the layer cannot be looked up its owner is unknown, and the bare name refers to the
    // session's own schema.
    table = format("F%d", layer_id);
  }
  const int rc = S_ddl(session, format("ALTER TABLE %s DROP PRIMARY KEY CASCADE", table.c_str()));
  if (rc == 0 || rc == DB_ORA_NO_PRIMARY_KEY) return rc;
  TQS_print_debug(stderr, "db_drop_primary_constraint() ExImmed Error (%d)\n", rc);
  DB_OCI_ERROR error{};
  error.ora_code = rc;
  // The message is copied out before db_set_dbms_error fills the same record anew.
  vek::db::store(error.text, sizeof error.text, session->xerr.message);
  db_set_dbms_error(session, error);
  db_append_xerr_text(session, format("%s_PK", table.c_str()).c_str());
  // Saved so that the rollback cannot replace the error that is to be reported.
  const TQ_ERROR kept = session->xerr;
  db_rollback(session);
  session->xerr = kept;
  return TQ_DBMS_ERROR;
}

// Locks the shape and index tables first and the business table second. On success the locks last
// until the transaction ends, so a caller has to finish with a commit, a rollback or a DDL
// statement. If the second lock fails, S_lock commits and with that gives the first one back.
int db_lock_layer_tables(DB_SESSION* session, int32_t layer_id) {
  TQ_LAYERINFO layer{};
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  const S_NAMES names = S_storage_names(layer);
  if (int rc = S_lock(session, names.feature + "," + names.spix, false); rc != 0) return rc;
  return S_lock(session, names.business, true);
}

// ---- Exported ----------------------------------------------------------------------------

extern "C" {

// The table name is the source of the grants; the names of the new tables come from the stored
// layer.
int DB_layer_create_tables(DB_SESSION* session, int32_t layer_id, const char* table,
                           int32_t options, int32_t feature_count, int32_t average_points,
                           const char* keyword) {
  if (session == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_create_tables(session, layer_id, table, options, feature_count, average_points,
                           keyword);
  });
}

int DB_layer_drop_tables(DB_SESSION* session, int32_t layer_id) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_drop_tables(session, layer_id); });
}

int DB_layer_delete_sqltype_metadata(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // Addresses the row of the business table's own spatial column, unlike the drop of an SDO
    // object layer, which removes the row of F<n>.
    const int rc = db_sqltype_delete_sdo_geom_metadata(session, layer->owner, layer->table_name,
                                                       layer->spatial_column,
                                                       session->release_index);
    // Zero and negative results are the program's own codes and pass through. A positive one, such
    // as 942, goes into dbms_code and the caller gets TQ_DBMS_ERROR.
    if (rc <= 0) return rc;
    // An Oracle number: the statement's error is in the session's record already.
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = rc;
    return static_cast<int>(TQ_DBMS_ERROR);
  });
}

// The registration is needed for its multiversioned bit and for the step that clears the spatial
// column.
int DB_layer_truncate(DB_SESSION* session, int32_t layer_id, const TQ_REGINFO* registration) {
  if (session == nullptr || registration == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_truncate(session, layer_id, *registration); });
}

int DB_layer_delete_feat_by_entity(DB_SESSION* session, int32_t layer_id, int32_t entity_mask) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_delete_feat_by_entity(session, layer_id, entity_mask); });
}

// The table name is not used, since the view names come from the stored layer. The flags are
// passed on and decide whether an S<n> view is dropped.
int DB_layer_drop_views(DB_SESSION* session, int32_t layer_id, const char* /*table*/,
                        int32_t layer_flags) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_drop_views(session, layer_id, layer_flags); });
}

int DB_layer_disable_feat_indices(DB_SESSION* session, int32_t layer_id) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    TQ_LAYERINFO layer{};
    if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
    const std::string f = S_names(layer).feature;
    // These names repeat those given in db_layer_table_ddl and S_enable_feat, and all three places
    // must change together.
    return S_drop_indexes(session, {f + "_UK1", f + "_AREA_IX2", f + "_LEN_IX3"},
                          "DB_layer_disable_feat_indices");
  });
}

int DB_layer_disable_spix_indices(DB_SESSION* session, int32_t layer_id) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    TQ_LAYERINFO layer{};
    if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
    const std::string s = S_names(layer).spix;
    // Both names must stay in step with db_layer_table_ddl and S_enable_spix.
    return S_drop_indexes(session, {s + "_ix1", s + "_ix2"},
                          "DB_layer_disable_spix_indices");
  });
}

int DB_layer_enable_feat_indices(DB_SESSION* session, int32_t layer_id) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_enable_feat(session, layer_id); });
}

int DB_layer_enable_spix_indices(DB_SESSION* session, int32_t layer_id) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_enable_spix(session, layer_id); });
}

int DB_layer_disable_attr_indices(DB_SESSION* session, int32_t layer_id) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_disable_shape_index(session, layer_id, false); });
}

// Takes the caller's layer record instead of looking it up, so its owner, table, spatial column
// and keyword must be filled in. The 0 stands for the registration id, which only the adds table
// needs.
int DB_layer_enable_attr_indices(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_enable_shape_index(session, *layer, false, 0); });
}

// The registration id is not needed for the drop, because the twin's name is derived from the
// layer id.
int DB_layer_disable_adds_indices(DB_SESSION* session, int32_t layer_id,
                                  int32_t /*registration_id*/) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_disable_shape_index(session, layer_id, true); });
}

// Here the registration id does matter: the adds table's name is built from it.
int DB_layer_enable_adds_indices(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                 int32_t registration_id) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_enable_shape_index(session, *layer, true, registration_id);
  });
}

}  // extern "C"

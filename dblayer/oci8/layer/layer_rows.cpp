// A layer's rows in LAYERS and GEOMETRY_COLUMNS: inserted, updated, renamed and deleted
// through the stored package vek.layers_util (nothing here commits), and the plain-SQL insert
// the LAYERS migration uses (which commits).
#include "dblayer/oci8/layer/layer_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/layer/layer_lookup.h"
#include "dblayer/oci8/sdo/sdo_layer_rows.h"
#include "vek/db_layer_tables.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_names.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace vek::db {

// Writes a layer's metadata rows and keeps the spatial reference and SDO metadata in step with
// them. The DB_sp_ entry points check their arguments and hand over to S_ helpers, which bind
// values through a BindSet and run a PL/SQL block with run_package_block; that turns the block's
// :sql_code and :error_string into a return code and the session's error. BindSet binds the
// addresses of its slots, so it must outlive the execute and a slot must not move once bound.
// DB_layers_def_insert takes its own path with two INSERT statements in one transaction.
BindSet::Slot& BindSet::next(const char* /*name*/) {
  slots_.emplace_back();
  return slots_.back();
}

// With null set the value is still stored, but the indicator -1 makes Oracle read NULL.
int BindSet::integer(const char* name, int32_t value, bool null) {
  Slot& s = next(name);
  s.i = value;
  s.indicator = null ? -1 : 0;
  const int rc = db_sda_bind_by_name(sda_, name, &s.i, 4, SQLT_INT, &s.indicator, nullptr);
  // The first failure is kept and later ones do not replace it, so callers can make all their
  // binds and test status() once before executing.
  if (rc != 0 && status_ == 0) status_ = rc;
  return rc;
}

int BindSet::real(const char* name, double value) {
  Slot& s = next(name);
  s.d = value;
  const int rc = db_sda_bind_by_name(sda_, name, &s.d, 8, SQLT_FLT, &s.indicator, nullptr);
  if (rc != 0 && status_ == 0) status_ = rc;
  return rc;
}

// Binds a copy held in the slot, so a temporary string may be passed in. empty_is_null turns an
// empty text into an explicit NULL.
int BindSet::text(const char* name, const std::string& value, bool empty_is_null) {
  Slot& s = next(name);
  s.s = value;
  s.indicator = empty_is_null && value.empty() ? -1 : 0;
  // size() + 1 takes in the terminator that SQLT_STR needs: "F12" is bound with 4 bytes.
  const int rc = db_sda_bind_by_name(sda_, name, s.s.data(), static_cast<int32_t>(s.s.size() + 1),
                                     SQLT_STR, &s.indicator, nullptr);
  if (rc != 0 && status_ == 0) status_ = rc;
  return rc;
}

// Adds the two output binds that kBlockEnd uses and executes once. The statement must be prepared
// with the caller's own values bound. not_run tells an execute that failed as a whole from a block
// that ran and reported an error in :sql_code.
int run_package_block(DB_SESSION* session, DB_SDA* sda, const char* procedure, bool* not_run) {
  if (not_run != nullptr) *not_run = false;
  int32_t sql_code = 0;
  char error_string[512] = {};
  uint16_t error_length = 0;
  int rc = db_sda_bind_by_name(sda, ":sql_code", &sql_code, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":error_string", error_string, sizeof error_string, SQLT_STR,
                             nullptr, &error_length);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(sda));
    return TQ_DBMS_ERROR;
  }
  if (db_sda_execute(sda, 1) != 0) {
    if (not_run != nullptr) *not_run = true;
    return TQ_DBMS_ERROR;
  }
  // kBlockEnd puts the package's own success constant into :sql_code, so that constant has to be
  // 0.
  if (sql_code == 0) return TQ_SUCCESS;
  // The returned length is cut to 511 so the terminator stays inside the buffer.
  error_string[std::min<std::size_t>(error_length, sizeof error_string - 1)] = '\0';
  // Codes raised by the package are a TQ code minus 20000: -20019 becomes -19 with dbms_code 0.
  // The bound -20001 leaves out -20000, which would turn into 0 and read as success. Another code,
  // such as -942, is returned as TQ_DBMS_ERROR with dbms_code -942.
  const bool raised = sql_code >= -20998 && sql_code <= -20001;
  session->xerr.error_code = raised ? sql_code + 20000 : TQ_DBMS_ERROR;
  session->xerr.dbms_code = raised ? 0 : sql_code;
  store(session->xerr.message, sizeof session->xerr.message,
        format("Error executing stored procedure %s", procedure).c_str());
  store(session->xerr.message2, sizeof session->xerr.message2, error_string);
  return session->xerr.error_code;
}

}  // namespace vek::db

// The OpenGIS geometry type of the flag word's shape bits; 0 without any.
int32_t db_layer_geometry_type(int32_t flags) {
  // Selects the higher code within a group: flags 2 gives 1, and 0x40002 gives 7.
  const bool multi = (flags & 0x40000) != 0;
  int32_t type = 0;
  int groups = 0;
  if ((flags & 2) != 0) {
    type = multi ? 7 : 1;
    ++groups;
  }
  // Bits 4 and 8 form one group, so having both set still gives a single line type and not the
  // mixed one.
  if ((flags & (4 | 8)) != 0) {
    type = multi ? 9 : 3;
    ++groups;
  }
  if ((flags & 0x10) != 0) {
    type = multi ? 11 : 5;
    ++groups;
  }
  // More than one group gives 6 whatever the multi bit says: 0x12 has bits 2 and 0x10, so groups
  // is 2.
  return groups > 1 ? 6 : type;
}

namespace {

using vek::db::BindSet;
using vek::db::SdaGuard;

// Closes a block opened by the caller. The handler catches server errors, so they come back
// through :sql_code and :error_string and the execute itself succeeds. The two names are why a
// block's bind count is its own values plus 2.
constexpr const char* kBlockEnd =
    " :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

// A name longer than the local buffer is cut to DB_TABLE_SIZE before its spaces are removed.
std::string S_trimmed(const char* name) {
  char copy[DB_TABLE_SIZE];
  vek::db::store(copy, sizeof copy, name);
  TQS_RemoveSpaces(copy);
  return copy;
}

// The feature table without its owner: F<n>, or <table>_SDOGEOM for NORMALIZED layers.
std::string S_bare_feature_table(const TQ_LAYERINFO& layer) {
  char name[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(&layer, name, sizeof name, 1);
  // Cuts at the last dot, so "GIS.F12" gives "F12" and a name without a dot is returned whole.
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : name;
}

int S_prepare(SdaGuard& g, int32_t binds, const std::string& sql) {
  // The slot count goes in before the prepare and must cover all binds that follow, including the
  // two of run_package_block.
  g.sda.bind_slots = binds;
  return db_sda_prepare_stmt(&g.sda, sql.c_str());
}

// The 15 values shared by the package insert, the package update and the migration insert. A
// placeholder renamed here must be renamed in all three statements, and their bind counts contain
// these 15.
void S_bind_layer(BindSet& b, const TQ_LAYERINFO& layer) {
  b.integer(":layer_id", layer.layer_id);
  b.text(":description", layer.description, true);
  b.real(":gsize1", layer.grid_sizes[0]);
  b.real(":gsize2", layer.grid_sizes[1]);
  b.real(":gsize3", layer.grid_sizes[2]);
  b.real(":minx", layer.envelope.minx);
  b.real(":miny", layer.envelope.miny);
  b.real(":maxx", layer.envelope.maxx);
  b.real(":maxy", layer.envelope.maxy);
  b.integer(":eflags", layer.layer_flags);
  b.integer(":layer_mask", layer.layer_mask);
  b.text(":layer_config", layer.config_keyword, true);
  // A size of 0 is written as NULL, the reverse of db_layer_row_null_rules, which reads NULL as 0.
  b.integer(":optimal_array_size", layer.optimal_array_size, layer.optimal_array_size == 0);
  // Bound as NULL whatever the record holds, for the update as well as the inserts.
  b.integer(":stats_date", 0, true);
  b.integer(":minimum_id", layer.minimum_id);
}

int S_insert(DB_SESSION* session, const TQ_LAYERINFO& layer) {
  const int32_t kind = db_layer_storage_kind(layer.layer_flags);
  // A negative kind is an error code and goes straight back to the caller.
  if (kind < 0) return kind;
  const std::string feature = S_bare_feature_table(layer);
  // The default covers the kinds that keep the shape in the layer's own table: type 2, with that
  // table as geometry table. The branches below switch to the feature table, with type 1 for LONG
  // RAW, 2 for SDO objects and 0 for normalized layers.
  int32_t storage_type = 2;
  std::string g_table = layer.table_name;
  if (kind == DB_STORAGE_LONG_RAW || kind == DB_STORAGE_SDO_OBJECT) {
    storage_type = kind == DB_STORAGE_LONG_RAW ? 1 : 2;
    g_table = feature;
  } else if (kind == DB_STORAGE_NORMALIZED) {
    storage_type = 0;
    g_table = feature;
  }
  const bool normalized = kind == DB_STORAGE_NORMALIZED;
  // Two dimensions plus one for each of the two flag bits, so a layer with both gives 4. It is
  // bound as NULL unless the layer is normalized.
  const int32_t dimension = 2 + ((layer.layer_flags & 0x10000) != 0 ? 1 : 0) +
                            ((layer.layer_flags & 0x80000) != 0 ? 1 : 0);
  // Stays 16 for a normalized layer without a keyword. With a keyword the configured SDO_ORDCNT
  // replaces it, or -1 if that is not positive. Other kinds bind NULL.
  int32_t max_ppr = 16;
  if (normalized && layer.config_keyword[0] != '\0') {
    auto config = std::make_unique<DBTUNE_LAYER_CONFIG>();
    std::memset(config.get(), 0, sizeof *config);
    if (int rc = db_dbtune_get_layer_config(session, config.get(), layer.config_keyword); rc != 0)
      return rc;
    max_ppr = config->SDO_ORDCNT > 0 ? config->SDO_ORDCNT : -1;
  }
  db_clear_xerr(session);
  const std::string table = S_trimmed(layer.table_name);
  if (table.empty()) return TQ_INVALID_LAYER_NAME;
  const int32_t cdate = static_cast<int32_t>(std::time(nullptr));
  int32_t srid = 0;
  // Settled before the block is built, because the layer row and the geometry column row both
  // carry this srid.
  if (int rc = db_sp_find_srid(session, layer.coordref, &srid); rc != 0) return rc;

  SdaGuard g(session);
  const std::string sql =
      std::string(
          "DECLARE layer  vek.layers_util.layer_record_t; gcol   vek.layers_util.geocol_record_t;"
          "BEGIN layer.layer_id           := :layer_id; layer.description        := :description; "
          "layer.database_name      := :database_name; layer.table_name         := :table_name; "
          "layer.owner              := :owner; layer.spatial_column     := :spatial_column; "
          "layer.eflags             := :eflags; layer.layer_mask         := :layer_mask; "
          "layer.gsize1             := :gsize1; layer.gsize2             := :gsize2; "
          "layer.gsize3             := :gsize3; layer.minx               := :minx; "
          "layer.miny               := :miny; layer.maxx               := :maxx; "
          "layer.maxy               := :maxy; layer.cdate              := :cdate; "
          "layer.layer_config       := :layer_config; layer.optimal_array_size := "
          ":optimal_array_size; layer.stats_date         := :stats_date; layer.minimum_id      "
          "   := :minimum_id; layer.srid               := :srid; layer.base_layer_id      := "
          ":base_layer_id; gcol.f_table_catalog     := :f_table_catalog;gcol.f_table_schema      "
          ":= :f_table_schema;gcol.f_table_name        := :f_table_name;gcol.f_geometry_column   "
          ":= :f_geometry_column;gcol.g_table_catalog     := :g_table_catalog;gcol.g_table_schema"
          "      := :g_table_schema;gcol.g_table_name        := :gcol_table_name;gcol.storage_type"
          "        := :storage_type;gcol.geometry_type       := :geometry_type;gcol.coord_dimensi"
          "on     := :coord_dimension;gcol.max_ppr             := :max_ppr;gcol.srid             "
          "   := :gcol_srid;vek.layers_util.insert_layer (layer,gcol,:g_table_name);") +
      kBlockEnd;
  // 15 binds from S_bind_layer, 20 below and the 2 outputs of the block make 37.
  if (int rc = S_prepare(g, 37, sql); rc != 0) return rc;
  BindSet b(&g.sda);
  S_bind_layer(b, layer);
  // The layer row gets a NULL database name, while the two catalog columns below take the record's
  // own.
  b.text(":database_name", "", true);
  b.text(":table_name", table);
  b.text(":owner", layer.owner);
  b.text(":spatial_column", layer.spatial_column);
  b.integer(":cdate", cdate);
  b.integer(":srid", srid);
  b.integer(":base_layer_id", layer.base_layer_id);
  b.text(":f_table_catalog", layer.database_name, true);
  b.text(":f_table_schema", layer.owner);
  b.text(":f_table_name", layer.table_name);
  b.text(":f_geometry_column", layer.spatial_column);
  b.text(":g_table_catalog", layer.database_name, true);
  b.text(":g_table_schema", layer.owner);
  b.text(":gcol_table_name", g_table);
  b.integer(":storage_type", storage_type);
  b.integer(":geometry_type", db_layer_geometry_type(layer.layer_flags));
  b.integer(":coord_dimension", dimension, !normalized);
  b.integer(":max_ppr", max_ppr, !normalized);
  b.integer(":gcol_srid", srid);
  // The procedure's third argument is the feature table for all storage kinds, unlike
  // :gcol_table_name, which can be the layer's own table.
  b.text(":g_table_name", feature);
  if (b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return vek::db::run_package_block(session, &g.sda, "vek.layers_util.insert_layer");
}

// One call of a layers_util procedure with the layer id and at most one more value.
int S_call(DB_SESSION* session, const std::string& sql, const char* procedure,
           void (*bind)(BindSet&, const void*), const void* values, int32_t binds) {
  SdaGuard g(session);
  if (int rc = S_prepare(g, binds + 2, sql); rc != 0) return rc;
  BindSet b(&g.sda);
  bind(b, values);
  if (b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return vek::db::run_package_block(session, &g.sda, procedure);
}

struct S_ID_TEXT {
  int32_t id;
  const char* name;
  const char* text;
};

int S_delete(DB_SESSION* session, int32_t layer_id) {
  // Evicted before the call, so the cache gives up the record whether or not the delete succeeds.
  db_layer_cache_evict(session, layer_id);
  const S_ID_TEXT v{layer_id, nullptr, nullptr};
  return S_call(
      session, std::string("BEGIN vek.layers_util.delete_layer (:layer_id);") + kBlockEnd,
      "vek.layers_util.delete_layer",
      [](BindSet& b, const void* p) { b.integer(":layer_id", static_cast<const S_ID_TEXT*>(p)->id); },
      &v, 1);
}

// Binds the layer id and one further value under the given name: text if it is not null, otherwise
// number. An empty text is still a text. Binding goes by name, so the block may use the two in
// either order.
int S_id_and(DB_SESSION* session, const char* block, const char* procedure, int32_t layer_id,
             const char* name, const char* text, int32_t number) {
  struct Values {
    int32_t id;
    const char* name;
    const char* text;
    int32_t number;
  } v{layer_id, name, text, number};
  return S_call(
      session, std::string(block) + kBlockEnd, procedure,
      [](BindSet& b, const void* p) {
        const auto* values = static_cast<const Values*>(p);
        b.integer(":layer_id", values->id);
        if (values->text != nullptr)
          b.text(values->name, values->text);
        else
          b.integer(values->name, values->number);
      },
      &v, 2);
}

int S_update(DB_SESSION* session, const TQ_LAYERINFO& layer) {
  db_clear_xerr(session);
  {
    // The inner scope ends this statement before the count below opens its own.
    SdaGuard g(session);
    const std::string sql =
        std::string(
            "DECLARE layer  vek.layers_util.layer_record_t; BEGIN layer.layer_id := :layer_id; "
            "layer.description := :description; layer.gsize1 := :gsize1; layer.gsize2 := "
            ":gsize2; layer.gsize3 := :gsize3; layer.minx := :minx; layer.miny := :miny; "
            "layer.maxx := :maxx; layer.maxy := :maxy; layer.eflags := :eflags; "
            "layer.layer_mask := :layer_mask; layer.layer_config := :layer_config; "
            "layer.optimal_array_size := :optimal_array_size; layer.stats_date := :stats_date; "
            "layer.minimum_id := :minimum_id; vek.layers_util.update_layer (layer);") +
        kBlockEnd;
    if (int rc = S_prepare(g, 17, sql); rc != 0) return rc;
    BindSet b(&g.sda);
    S_bind_layer(b, layer);
    if (b.status() != 0) {
      db_set_dbms_error(session, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
    bool not_run = false;
    if (int rc = vek::db::run_package_block(session, &g.sda, "vek.layers_util.update_layer",
                                            &not_run);
        rc != 0) {
      // Rolls back when the block could not be executed; an error reported by the procedure goes
      // to the caller with the transaction left open.
      if (not_run) {
        TQS_print_debug(stderr, "DB_sp_layers_def_update() OCI error (%d).\n",
                        session->xerr.dbms_code);
        db_rollback(session);
      }
      return rc;
    }
  }
  char layers[64] = {};
  char rasters[64] = {};
  db_layers_table_name(session, layers, sizeof layers);
  db_raster_columns_table_name(rasters, sizeof rasters);
  // Counts the layers and raster columns that share this layer's srid. The outer join keeps layers
  // when no raster column uses the srid, and DISTINCT undoes the multiplication of the join: 2
  // layers and 3 raster columns give 6 rows but 2 + 3 = 5 users.
  const std::string count_sql = format(
      "SELECT COUNT(DISTINCT a.layer_id) + COUNT(DISTINCT b.rastercolumn_id) FROM %s a, %s b "
      "WHERE a.srid = b.srid (+) AND a.srid = (SELECT srid FROM %s WHERE layer_id = %d)",
      layers, rasters, layers, layer.layer_id);
  int32_t users = 0;
  {
    SdaGuard g(session);
    g.sda.define_slots = 1;
    if (int rc = db_sda_prepare_stmt(&g.sda, count_sql.c_str()); rc != 0) {
      const int ora = db_sda_get_error(&g.sda).ora_code;
      // ORA-03114 and ORA-01092 mean the connection or the instance is gone, so no rollback is
      // tried.
      if (ora == 3114 || ora == 1092) {
        session->xerr.error_code = TQ_DBMS_CONNECTION_LOST;
        return TQ_DBMS_CONNECTION_LOST;
      }
      TQS_print_debug(stderr, "DB_sp_layers_def_update OCI oparse error.\n");
      db_rollback(session);
      return rc;
    }
    int rc = db_sda_define_by_pos(&g.sda, 1, &users, 4, SQLT_INT, nullptr, nullptr, nullptr);
    if (rc == 0) rc = db_sda_execute(&g.sda, 1);
    // ORA-24347 is a warning that an aggregate skipped NULLs. The outer join produces those when
    // no raster column shares the srid, so the count is still valid.
    if (rc != 0 && rc != 24347 && rc != DB_ORA_NO_DATA) return TQ_DBMS_ERROR;
  }
  // The layer counts itself, so 0 means its row or its spatial reference was not found, and the
  // update is rolled back.
  if (users <= 0) {
    TQS_print_debug(stderr, "DB_sp_layers_def_update error.\n");
    db_rollback(session);
    return TQ_DBMS_ERROR;
  }
  // With this layer as the single user, the reference's text can be changed in place. With more
  // users that would alter the others too, so the layer is moved to the srid that fits its
  // coordinate reference instead.
  if (users == 1) {
    const char* text = layer.coordref != nullptr && layer.coordref->srtext != nullptr
                           ? layer.coordref->srtext
                           : "";
    return S_id_and(session,
                    "BEGIN vek.layers_util.update_spatial_references (:layer_id,:srtext);",
                    "vek.layers_util.update_spatial_references", layer.layer_id, ":srtext", text,
                    0);
  }
  int32_t srid = 0;
  if (int rc = db_sp_find_srid(session, layer.coordref, &srid); rc != 0) return rc;
  return S_id_and(session, "BEGIN vek.layers_util.update_layer_srid (:layer_id,:srid);",
                  "vek.layers_util.update_layers_srid", layer.layer_id, ":srid", nullptr, srid);
}

int S_update_extent(DB_SESSION* session, int32_t layer_id, const TQ_ENVELOPE& given) {
  db_clear_xerr(session);
  TQ_LAYERINFO layer{};
  // Looks the layer up first, because the storage kind decides whether SDO metadata has to follow
  // and because that step needs the layer's names.
  if (int rc = db_layer_lookup(session, layer_id, &layer); rc != 0) return rc;
  const bool sdo_column = db_layer_storage_kind(layer.layer_flags) == DB_STORAGE_SDO_COLUMN;
  TQ_ENVELOPE extent = given;
  if (sdo_column) {
    // Works on a copy of the given envelope and may change it, so it runs before the binds: the
    // layer row and the SDO metadata then get the same values.
    if (int rc = db_sdo_layer_keyword_extent(session, layer, &extent); rc != 0) return rc;
  }
  SdaGuard g(session);
  const std::string sql =
      std::string(
          "DECLARE layer_id  vek.layers_util.layer_id_t; minx      vek.layers.minx%TYPE; miny  "
          "    vek.layers.miny%TYPE; maxx      vek.layers.maxx%TYPE; maxy      "
          "vek.layers.maxy%TYPE; BEGIN layer_id := :wanted_layer_id; minx     := :new_minx; "
          "miny     := :new_miny; maxx     := :new_maxx; maxy     := :new_maxy; "
          "vek.layers_util.update_layer_extent (layer_id, minx, miny, maxx, maxy);") +
      kBlockEnd;
  if (int rc = S_prepare(g, 7, sql); rc != 0) return rc;
  BindSet b(&g.sda);
  b.integer(":wanted_layer_id", layer_id);
  b.real(":new_minx", extent.minx);
  b.real(":new_miny", extent.miny);
  b.real(":new_maxx", extent.maxx);
  b.real(":new_maxy", extent.maxy);
  if (b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  bool not_run = false;
  const int rc = vek::db::run_package_block(session, &g.sda,
                                            "vek.layers_util.update_layer_extent", &not_run);
  if (not_run) {
    TQS_print_debug(stderr, "DB_sp_layers_def_update_extent() OCI error (%d).\n",
                    session->xerr.dbms_code);
    // Saved around the rollback, which may set an error state of its own and hide the one that
    // caused it.
    const TQ_ERROR kept = session->xerr;
    db_rollback(session);
    session->xerr = kept;
  }
  // The SDO metadata is written after the layer row has been updated, and for SDO column layers
  // alone.
  if (rc != 0 || !sdo_column) return rc;
  return db_sdo_layer_extent_metadata(session, layer, extent);
}

int S_change_table_name(DB_SESSION* session, int32_t layer_id, const char* table) {
  // The old name is the metadata row's until it is written under the new one.
  TQ_LAYERINFO before{};
  if (int rc = db_layer_lookup(session, layer_id, &before); rc != 0) return rc;
  if (int rc = S_id_and(
          session, "BEGIN vek.layers_util.change_layer_table_name (:table_name, :layer_id);",
          "vek.layers_util.change_layer_table_name", layer_id, ":table_name", table, 0);
      rc != 0)
    return rc;
  int32_t kind = 0;
  // Layers of other storage kinds are finished after the row change; an SDO column layer has a
  // metadata row that carries the table name.
  if (int rc = db_layer_get_storage_type(session, nullptr, layer_id, &kind); rc != 0) return rc;
  if (kind != DB_STORAGE_SDO_COLUMN) return TQ_SUCCESS;
  // A failure here comes after the layer row was renamed, and that change is then still pending in
  // the caller's transaction.
  return db_sdo_layer_rename_metadata(session, before, table);
}

}  // namespace

// The plain-SQL insert of the LAYERS migration; commits on success, -19 for a taken id.
int DB_layers_def_insert(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    const std::string table = S_trimmed(layer->table_name);
    if (table.empty()) return TQ_INVALID_LAYER_NAME;
    const int32_t cdate = static_cast<int32_t>(std::time(nullptr));
    int32_t srid = 0;
    if (int rc = db_find_srid(session, layer->coordref, &srid); rc != 0) return rc;
    // Used for both inserts. It reads the statement's error before rolling back and restores the
    // session's error afterwards. ORA-00001, a broken unique constraint, becomes TQ_LAYER_EXISTS.
    auto failed = [&](DB_SDA* sda, const char* function) {
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      TQS_print_debug(stderr, "%s OCI Execute error (%d).\n", function, error.ora_code);
      db_set_dbms_error(session, error);
      const TQ_ERROR kept = session->xerr;
      db_rollback(session);
      session->xerr = kept;
      return error.ora_code == 1 ? TQ_LAYER_EXISTS : TQ_DBMS_ERROR;
    };
    {
      SdaGuard g(session);
      const std::string sql = format(
          "INSERT INTO %s (layer_id,description,database_name,table_name,owner,spatial_column,"
          "eflags,layer_mask,gsize1,gsize2,gsize3,minx,miny,maxx,maxy,cdate,layer_config,"
          "optimal_array_size,stats_date,minimum_id,srid,base_layer_id) VALUES (:layer_id,"
          ":description,:database_name,:table_name,:owner,:spatial_column,:eflags,:layer_mask,"
          ":gsize1,:gsize2,:gsize3,:minx,:miny,:maxx,:maxy,:cdate,:layer_config,"
          ":optimal_array_size,:stats_date,:minimum_id,:srid,:base_layer_id)",
          "VEK.LAYERS");
      if (int rc = S_prepare(g, 22, sql); rc != 0) {
        const int ora = db_sda_get_error(&g.sda).ora_code;
        if (ora == 3114 || ora == 1092) return TQ_DBMS_CONNECTION_LOST;
        TQS_print_debug(stderr, "DB_layers_def_insert OCI oparse error.\n");
        // Returns without a rollback, since at this point the function has inserted nothing.
        return rc;
      }
      BindSet b(&g.sda);
      S_bind_layer(b, *layer);
      b.text(":database_name", "", true);
      b.text(":table_name", table);
      b.text(":owner", layer->owner);
      b.text(":spatial_column", layer->spatial_column);
      b.integer(":cdate", cdate);
      b.integer(":srid", srid);
      b.integer(":base_layer_id", layer->base_layer_id);
      // A failed bind stops here without executing, and failed() handles both cases.
      if (b.status() != 0 || db_sda_execute(&g.sda, 1) != 0)
        return failed(&g.sda, "DB_layers_insert_def()");
    }
    SdaGuard g(session);
    const std::string sql = format(
        "INSERT INTO %s (f_table_catalog,f_table_schema,f_table_name,f_geometry_column,"
        "g_table_catalog,g_table_schema,g_table_name,srid) VALUES (:f_table_catalog,"
        ":f_table_schema,:f_table_name,:f_geometry_column,:g_table_catalog,:g_table_schema,"
        ":g_table_name,:srid)",
        "VEK.GEOMETRY_COLUMNS");
    if (int rc = S_prepare(g, 8, sql); rc != 0) {
      const int ora = db_sda_get_error(&g.sda).ora_code;
      if (ora == 3114 || ora == 1092) return TQ_DBMS_CONNECTION_LOST;
      TQS_print_debug(stderr, "DB_layers_def_insert() OCI oparse error: %s\n", sql.c_str());
      // Takes back the LAYERS row inserted above, so it does not stay without its GEOMETRY_COLUMNS
      // row.
      db_rollback(session);
      return rc;
    }
    BindSet b(&g.sda);
    b.text(":f_table_catalog", "", true);
    b.text(":f_table_schema", layer->owner);
    b.text(":f_table_name", table);
    b.text(":f_geometry_column", layer->spatial_column);
    b.text(":g_table_catalog", "", true);
    b.text(":g_table_schema", layer->owner);
    // The feature table is written for all storage kinds here, while S_insert chooses the geometry
    // table by kind.
    b.text(":g_table_name", S_bare_feature_table(*layer));
    b.integer(":srid", srid);
    if (b.status() != 0 || db_sda_execute(&g.sda, 1) != 0)
      return failed(&g.sda, "DB_layers_def_insert()");
    // One commit covers both rows, so they become visible together.
    return db_oci_commit(session) == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
  });
}

extern "C" {

int DB_sp_layers_def_insert(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  // The coordinate reference is required because S_insert finds the layer's srid through it.
  if (session == nullptr || layer == nullptr || layer->coordref == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_insert(session, *layer); });
}

int DB_sp_layers_def_delete(DB_SESSION* session, int32_t layer_id) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  // Clears the session's error first, so what it holds after the call belongs to this delete.
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_delete(session, layer_id); });
}

int DB_sp_layers_def_update(DB_SESSION* session, const TQ_LAYERINFO* layer) {
  // S_update may need the coordinate reference for its text or for a new srid, so a layer without
  // one is refused before a row is touched.
  if (session == nullptr || layer == nullptr || layer->coordref == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_update(session, *layer); });
}

// The envelope comes by value, so the adjustment made for SDO layers does not reach the caller.
int DB_sp_layers_def_update_extent(DB_SESSION* session, int32_t layer_id, TQ_ENVELOPE extent) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_update_extent(session, layer_id, extent); });
}

int DB_sp_layers_def_change_table_name(DB_SESSION* session, int32_t layer_id, const char* table) {
  // A null table has to stop here: S_id_and takes a null text as the sign to bind its number, and
  // the layer would be renamed to "0".
  if (session == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_change_table_name(session, layer_id, table); });
}

}  // extern "C"

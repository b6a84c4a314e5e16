// valwork's catalogue requests beside the layers: spatial references, metadata records, the
// extents and statistics of layers and of the rows a query selects.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/registry/registry_table_copy.h"
#include "outside/hosts/valwork_reply.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_catalog.h"
#include "vek/db_dbms.h"
#include "vek/db_envelope.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_layer_verify.h"
#include "vek/db_log.h"
#include "vek/db_mvtable.h"
#include "vek/db_raster.h"
#include "vek/db_registry.h"
#include "vek/db_table.h"
#include "vek/db_table_stats.h"
#include "vek/dbtune.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_messages.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace vek::hosts {
namespace {

// ---- spatial references ------------------------------------------------------------------------
void release_spatialref(TQ_SPATIALREFINFO& info) {
  if (info.coordref == nullptr) return;
  std::free(info.coordref->srtext);
  SgCoordRefFree(info.coordref);
  info.coordref = nullptr;
}

int create_spatialref(Server& s, const Args& a) {
  TQ_SPATIALREFINFO* info = a[0].spatialref.get();
  const int rc = DB_spatial_ref_create(s.session, info);
  // An equal reference that exists already names its srid with the failure.
  return rc != 0 ? rc : Reply(s).l(info->srid).end();
}

int alter_spatialref(Server& s, const Args& a) {
  const int rc = DB_spatial_ref_alter(s.session, a[0].spatialref.get());
  return rc != 0 ? rc : done(s);
}

int delete_spatialref(Server& s, const Args& a) {
  const int rc = DB_spatial_ref_delete(s.session, a[0].l);
  return rc != 0 ? rc : done(s);
}

int get_spatialref(Server& s, const Args& a) {
  TQ_SPATIALREFINFO info{};
  const int rc = DB_spatial_ref_get_info(s.session, a[0].l, &info);
  if (rc != 0) return rc;
  if (info.coordref == nullptr) SgCoordRefCreate(&info.coordref);
  Reply r(s);
  r.ok = r.ok && CH_write_spatialref(s.channel, &info) == 0;
  release_spatialref(info);
  return r.end();
}

// Every spatial reference (the argument, a condition, is not applied: the catalogue call
// reads them all).
int list_spatialrefs(Server& s, const Args&) {
  TQ_SPATIALREFINFO* list = nullptr;
  int32_t count = 0;
  const int rc = DB_spatial_ref_get_info_list(s.session, &list, &count);
  if (rc != 0) return rc;
  // A reference without a text goes out as an empty coordinate reference.
  for (int32_t k = 0; k < count; ++k) {
    if (list[k].coordref == nullptr) SgCoordRefCreate(&list[k].coordref);
  }
  Reply r(s);
  r.ok = r.ok && CH_write_spatialref_list(s.channel, list, count) == 0;
  for (int32_t k = 0; k < count; ++k) release_spatialref(list[k]);
  std::free(list);
  return r.end();
}

// ---- metadata ----------------------------------------------------------------------------------
int alter_metadata(Server& s, const Args& a) {
  if (a[0].metadata.size() != 1) return TQ_INVALID_ARGUMENT;
  const int rc = DB_sp_metadata_def_update(s.session, a[0].metadata.data());
  return rc != 0 ? rc : done(s);
}

// The records take their ids from the instance's counter, in the order sent.
int add_metadata(Server& s, const Args& a) {
  std::vector<TQ_METADATAINFO> records = a[0].metadata;
  if (records.empty()) return TQ_INVALID_ARGUMENT;
  for (TQ_METADATAINFO& m : records) {
    const int32_t id = SM_shared_info(s.shared, 16);
    if (id <= 0) return id < 0 ? id : TQ_FAILURE;
    m.record_id = id;
  }
  const int rc = DB_sp_metadata_def_insert(s.session, records.data(),
                                           static_cast<int32_t>(records.size()));
  return rc != 0 ? rc : done(s);
}

int delete_metadata(Server& s, const Args& a) {
  const int32_t id = a[0].l;
  const int rc = DB_sp_metadata_def_delete(s.session, 1, &id);
  return rc != 0 ? rc : done(s);
}

int metadata_by_id(Server& s, const Args& a) {
  TQ_METADATAINFO m{};
  const int rc = DB_metadata_get_info_by_id(s.session, a[0].l, &m);
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_metadata(s.channel, &m) == 0;
  return r.end();
}

// The records of a scan by where text or by object name.
int write_metadata_scan(Server& s, const char* where, const char* object_name) {
  std::vector<TQ_METADATAINFO> list;
  TQ_METADATAINFO m{};
  int rc = DB_metadata_first(s.session, &m, where, object_name);
  for (; rc == 0; rc = DB_metadata_next(s.session, &m, nullptr, nullptr)) list.push_back(m);
  if (rc != TQ_FINISHED) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_metadata_list(s.channel, list.data(),
                                        static_cast<int32_t>(list.size())) == 0;
  return r.end();
}

int table_metadata(Server& s, const Args& a) {
  return write_metadata_scan(s, nullptr, a[0].s.empty() ? nullptr : a[0].s.c_str());
}

int metadata_list(Server& s, const Args& a) {
  return write_metadata_scan(s, a[0].s.empty() ? nullptr : a[0].s.c_str(), nullptr);
}

// The table-type records of a registered table that the where text selects (empty: all).
int delete_metadata_where(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  if (a[0].s.empty()) return TQ_INVALID_ARGUMENT;
  if (const int rc = find_registration(s, a[0].s.c_str(), 0, &reg); rc != 0) return rc;
  const int rc = DB_sp_metadata_def_delete_by_where(s.session, &reg,
                                                    a[1].s.empty() ? nullptr : a[1].s.c_str());
  return rc != 0 ? rc : done(s);
}

// ---- extents -------------------------------------------------------------------------------------
struct Layer {
  TQ_LAYERINFO* p = nullptr;  // the session cache's record
};

int layer_of(Server& s, const std::string& table, const std::string& column, Layer* layer) {
  char user[32] = {};
  DB_instance_get_current_user(s.session, user);
  return DB_layer_get_info_by_table_name(s.session, nullptr, table.c_str(),
                                         column.empty() ? nullptr : column.c_str(), user,
                                         &layer->p);
}

// An extent in system units; one that holds nothing is sent as minimum 1, maximum 0.
// z: the lowest and highest Z after the envelope, when the reply carries them.
int write_extent(Server& s, const TQ_LAYERINFO* layer, const TQ_ENVELOPE& extent,
                 const double* z = nullptr) {
  ENVELOPE e{1, 1, 0, 0};
  if (extent.minx <= extent.maxx && extent.miny <= extent.maxy) {
    if (const int rc = ZirEnvelopeToSystem(layer->coordref, &extent, &e); rc != 0)
      return TQS_map_shape_error_to_vek(rc);
  }
  Reply r(s);
  r.ok = r.ok && CH_write_envp(s.channel, &e) == 0;
  if (z != nullptr)
    r.ok = r.ok && CH_write_lfloat(s.channel, z[0]) == 0 && CH_write_lfloat(s.channel, z[1]) == 0;
  return r.end();
}

// The extent of what a construct selects from the layer.
int query_extent(Server& s, const TQ_LAYERINFO* layer, const std::string& where) {
  std::string table = std::string(layer->owner) + "." + layer->table_name;
  char* tables[1] = {table.data()};
  std::string text = where;
  TQ_SQL_CONSTRUCT construct{where.empty() ? 0 : 1, tables, where.empty() ? nullptr : text.data()};
  TQ_ENVELOPE extent{};
  const int rc = DB_layer_calculate_envelope(s.session, layer, &construct, nullptr, 0, &extent,
                                             nullptr, nullptr);
  return rc != 0 ? rc : write_extent(s, layer, extent);
}

int layer_extent(Server& s, const Args& a) {
  TQ_LAYERINFO* layer = nullptr;
  if (const int rc = DB_layer_get_info(s.session, nullptr, a[0].l, &layer); rc != 0) return rc;
  return query_extent(s, layer, "");
}

// The extent of a log file's features that the construct's where clause keeps (its tables
// are the layer's own), with their lowest and highest Z.
int log_extent(Server& s, const Args& a) {
  TQ_LAYERINFO* layer = nullptr;
  if (const int rc = DB_layer_get_info(s.session, nullptr, a[0].l, &layer); rc != 0) return rc;
  TQ_LOGINFO log{};
  if (const int rc = DB_log_get_by_name(s.session, a[1].s.c_str(), &log); rc != 0) return rc;
  TQ_SQL_CONSTRUCT construct{};
  if (a[2].query && a[2].query->construct != nullptr)
    construct.where_clause = a[2].query->construct->where_clause;
  TQ_ENVELOPE extent{};
  double z[2] = {0.0, 0.0};
  const int rc = DB_envelope_get_by_logfile(s.session, layer, &log, &construct, nullptr, &extent,
                                            &z[0], &z[1]);
  return rc != 0 ? rc : write_extent(s, layer, extent, z);
}

// Stream forms: table, spatial column, where text.
int rows_extent(Server& s, const Args& a) {
  Layer layer;
  if (const int rc = layer_of(s, a[1].s, a[2].s, &layer); rc != 0) return rc;
  return query_extent(s, layer.p, a[3].s);
}

// ---- statistics ----------------------------------------------------------------------------------
int write_layer_stats(Server& s, int32_t layer_id, const std::string& where) {
  LAYER_STATS stats{};
  int rc = 0;
  if (where.empty()) {
    rc = DB_layer_get_stats(s.session, layer_id, &stats);
  } else {
    std::string text = where;
    TQ_SQL_CONSTRUCT construct{0, nullptr, text.data()};
    rc = DB_layer_get_stats_by_logfile(s.session, layer_id, &construct, nullptr, nullptr, &stats);
  }
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_tq_layer_stats(s.channel, &stats) == 0;
  return r.end();
}

int layer_stats(Server& s, const Args& a) { return write_layer_stats(s, a[0].l, a[1].s); }

int rows_layer_stats(Server& s, const Args& a) {
  Layer layer;
  if (const int rc = layer_of(s, a[1].s, a[2].s, &layer); rc != 0) return rc;
  return write_layer_stats(s, layer.p->layer_id, a[3].s);
}

int index_stats(Server& s, const Args& a) {
  TQ_LAYERINFO* layer = nullptr;
  if (const int rc = DB_layer_get_info(s.session, nullptr, a[0].l, &layer); rc != 0) return rc;
  S_INDEX_STATS stats{};
  if (const int rc = DB_layer_sp_stats(s.session, layer, &stats); rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_tq_si_stats(s.channel, &stats) == 0;
  return r.end();
}

// A numeric column over the rows of the construct's tables its where text selects: the row
// count, the minimum and the maximum; with every_value also the average and the standard
// deviation (count, minimum, average, maximum, deviation).
int column_stats(Server& s, const std::string& column, int32_t flags,
                 const TQ_SQL_CONSTRUCT* construct, bool every_value) {
  if (column.empty() || construct == nullptr || construct->num_tables < 1)
    return TQ_INVALID_ARGUMENT;
  TQ_TABLE_STATS stats{};
  int32_t width = 0;
  const int rc =
      DB_table_calculate_stats(s.session, column.c_str(), flags, construct, 0, &width, &stats);
  DB_table_stats_release(&stats);
  if (rc != 0) return rc;
  Reply r(s);
  r.l(stats.row_count);
  r.ok = r.ok && CH_write_lfloat(s.channel, stats.minimum) == 0;
  if (every_value) r.ok = r.ok && CH_write_lfloat(s.channel, stats.average) == 0;
  r.ok = r.ok && CH_write_lfloat(s.channel, stats.maximum) == 0;
  if (every_value) r.ok = r.ok && CH_write_lfloat(s.channel, stats.std_deviation) == 0;
  return r.end();
}

// Column, the statistics asked (count, minimum, average, maximum, deviation bits; the
// histogram has no room in the reply), construct.
int attribute_stats(Server& s, const Args& a) {
  constexpr int32_t kValues =
      TQ_STATS_MIN | TQ_STATS_AVG | TQ_STATS_MAX | TQ_STATS_STDDEV | TQ_STATS_COUNT;
  if ((a[1].l & ~kValues) != 0) return TQ_INVALID_ARGUMENT;
  return column_stats(s, a[0].s, a[1].l | TQ_STATS_COUNT, a[2].query->construct, true);
}

int rows_attribute_stats(Server& s, const Args& a) {
  if (a[1].s.empty()) return TQ_INVALID_ARGUMENT;
  std::string name = a[1].s;
  std::string where = a[3].s;
  char* tables[1] = {name.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, where.empty() ? nullptr : where.data()};
  return column_stats(s, a[2].s, TQ_STATS_MIN | TQ_STATS_MAX | TQ_STATS_COUNT, &construct, false);
}

// ---- tables ------------------------------------------------------------------------------------
int create_indexes(Server& s, const Args& a) {
  if (a[1].l <= 0) return TQ_INVALID_ARGUMENT;
  const int rc = DB_table_create_indexes(s.session, a[0].s.c_str(), a[1].l, a[1].indexes.get(),
                                         a[2].s.c_str(), 0);
  return rc != 0 ? rc : done(s);
}

int describe_indexes(Server& s, const Args& a) {
  int16_t count = 0;
  TQ_INDEX_DEF* indexes = nullptr;
  const int rc = DB_table_describe_indexes(s.session, a[0].s.c_str(), &count, &indexes);
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_index_def(s.channel, count, indexes) == 0;
  DB_table_free_indexes(indexes, count);
  return r.end();
}

// A view: its name, its column names (none: the select columns' own), the select columns
// as one text separated by commas, and the construct of its tables and where text.
int create_view(Server& s, const Args& a) {
  std::vector<std::string> select;
  std::string part;
  for (const char ch : a[2].s + ",") {
    if (ch != ',') {
      if (ch != ' ' || !part.empty()) part += ch;
      continue;
    }
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (!part.empty()) select.push_back(part);
    part.clear();
  }
  std::vector<std::string> names = a[1].names;
  if (select.empty() || (!names.empty() && names.size() != select.size()))
    return TQ_INVALID_ARGUMENT;
  std::vector<char*> view_columns, select_columns;
  for (std::string& n : names) view_columns.push_back(n.data());
  for (std::string& n : select) select_columns.push_back(n.data());
  int32_t layer_id = 0, raster_id = 0;
  char spatial_column[160] = {}, raster_column[160] = {};
  int rc = DB_table_create_view(
      s.session, a[0].s.c_str(), static_cast<int32_t>(view_columns.size()),
      static_cast<int32_t>(select_columns.size()),
      view_columns.empty() ? nullptr : view_columns.data(), select_columns.data(),
      a[3].query->construct, &layer_id, spatial_column, &raster_id, raster_column);
  // A view over an SDO_GEOMETRY column leaves its geometry metadata row to be committed.
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  return rc != 0 ? rc : done(s);
}

// Optimizer statistics of a table and the tables of the set (bits as the statistics call
// takes them; 0: the table alone), or of their indexes: index empty (none), "ALL" or one
// index name; the mode by its number (1 COMPUTE, 2 ESTIMATE), never as text.
int update_dbms_stats(Server& s, const Args& a) {
  static constexpr const char* kModes[] = {"COMPUTE", "ESTIMATE"};
  const int32_t mode = a[2].l;
  if (mode < 1 || mode > 2) return TQ_INVALID_ARGUMENT;
  const int rc = DB_table_update_dbms_stats(s.session, a[0].s.c_str(),
                                            a[1].s.empty() ? nullptr : a[1].s.c_str(),
                                            kModes[mode - 1], a[3].l != 0 ? a[3].l : 32);
  return rc != 0 ? rc : done(s);
}

// Empties the raster, band, auxiliary and block tables of each raster column of a table and
// clears the column.
int truncate_raster_columns(Server& s, const TQ_REGINFO& reg) {
  std::vector<TQ_RASCOLINFO> columns;
  TQ_RASCOLINFO info{};
  int rc = DB_rastercolumn_first(s.session, &info);
  for (; rc == 0 || rc == TQ_NO_PERMISSIONS; rc = DB_rastercolumn_next(s.session, &info)) {
    if (rc == 0 && ::strcasecmp(info.owner, reg.owner) == 0 &&
        ::strcasecmp(info.table_name, reg.table_name) == 0)
      columns.push_back(info);
  }
  if (rc != TQ_FINISHED) return rc;
  for (const TQ_RASCOLINFO& column : columns)
    if (rc = DB_rastercolumn_truncate_tables(s.session, &column, &reg); rc != 0) return rc;
  return 0;
}

// Empties a table. A layer's table loses its features and their index rows too, a versioned
// table the rows of its adds and deletes tables and a table with a raster column its rasters,
// bands and tiles, so nothing is left pointing at rows that are gone.
int truncate_table(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  int rc = find_registration(s, a[0].s.c_str(), 0, &reg);
  const bool registered = rc == 0;
  if (rc != 0 && rc != TQ_TABLE_NOT_REGISTERED) return rc;
  if (registered) {
    if (rc = application_allows(s, reg, TQ_REG_APP_DDL_LOCK); rc != 0) return rc;
  }
  if (registered && (reg.object_flags & TQ_REG_LAYER_TABLE) != 0) {
    Layer layer;
    if (rc = layer_of(s, a[0].s, "", &layer); rc != 0) return rc;
    if (rc = DB_layer_truncate(s.session, layer.p->layer_id, &reg); rc != 0) return rc;
  }
  if (registered && (reg.object_flags & TQ_REG_RASTER_COLUMN) != 0) {
    if (rc = truncate_raster_columns(s, reg); rc != 0) return rc;
  }
  if (rc = DB_table_truncate(s.session, a[0].s.c_str()); rc != 0) return rc;
  if (registered && (reg.object_flags & TQ_REG_MULTIVERSION) != 0)
    rc = DB_registered_table_truncate(s.session, &reg);
  return rc != 0 ? rc : done(s);
}

// Empties a layer: its features and their index rows, and the spatial column of its table.
int truncate_layer(Server& s, const Args& a) {
  Layer layer;
  if (const int rc = layer_of(s, a[0].s, a[1].s, &layer); rc != 0) return rc;
  TQ_REGINFO reg{};
  int rc = find_registration(s, a[0].s.c_str(), 0, &reg);
  if (rc == 0) rc = DB_layer_truncate(s.session, layer.p->layer_id, &reg);
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  return rc != 0 ? rc : done(s);
}

// The multiversion view of a registered table: made under the name given, or dropped; the
// registration records its name.
int set_imv_view(Server& s, const std::string& table, const std::string* view) {
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, table.c_str(), 0, &reg); rc != 0) return rc;
  if (view != nullptr) {
    if (view->empty() || view->size() >= sizeof reg.imv_view_name) return TQ_INVALID_ARGUMENT;
    std::strcpy(reg.imv_view_name, view->c_str());
  } else if (reg.imv_view_name[0] == '\0') {
    return TQ_INVALID_ARGUMENT;
  }
  int rc = view != nullptr ? DB_registered_table_create_imv_view(s.session, &reg)
                           : DB_registered_table_delete_imv_view(s.session, &reg);
  if (view == nullptr) reg.imv_view_name[0] = '\0';
  if (rc == 0) rc = DB_sp_registry_def_update(s.session, &reg);
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  if (rc != 0) return rc;
  SM_shared_registration_set(s.shared, reg.registration_id, &reg);
  return done(s);
}

int create_imv_view(Server& s, const Args& a) { return set_imv_view(s, a[0].s, &a[1].s); }
int delete_imv_view(Server& s, const Args& a) { return set_imv_view(s, a[0].s, nullptr); }

// ---- layers --------------------------------------------------------------------------------------
int grant_layer(Server& s, const Args& a) {
  Layer layer;
  if (const int rc = layer_of(s, a[0].s, a[1].s, &layer); rc != 0) return rc;
  const int rc = DB_layer_grant_access(s.session, layer.p, a[2].l, a[3].l, a[4].s.c_str());
  return rc != 0 ? rc : done(s);
}

int revoke_layer(Server& s, const Args& a) {
  Layer layer;
  if (const int rc = layer_of(s, a[0].s, a[1].s, &layer); rc != 0) return rc;
  const int rc = DB_layer_revoke_access(s.session, layer.p, a[2].l, a[3].s.c_str());
  return rc != 0 ? rc : done(s);
}

// The layer's description, grid sizes and flags as the record gives them; a change of the
// load-only bit switches the layer's I/O mode first. Its name, table and column stay.
constexpr int32_t kLoadOnly = 0x100000;

int alter_layer(Server& s, const Args& a) {
  const TQ_LAYERINFO& asked = *a[0].layer;
  TQ_LAYERINFO* current = nullptr;
  if (const int rc = DB_layer_get_info(s.session, nullptr, asked.layer_id, &current); rc != 0)
    return rc;
  TQ_LAYERINFO changed = *current;
  std::memcpy(changed.description, asked.description, sizeof changed.description);
  changed.description[sizeof changed.description - 1] = '\0';
  std::memcpy(changed.grid_sizes, asked.grid_sizes, sizeof changed.grid_sizes);
  changed.layer_flags = asked.layer_flags;
  const std::string table = std::string(current->owner) + "." + current->table_name;
  TQ_REGINFO reg{};
  int rc = find_registration(s, table.c_str(), 0, &reg);
  const bool was_loading = (current->layer_flags & kLoadOnly) != 0;
  const bool loading = (changed.layer_flags & kLoadOnly) != 0;
  if (rc == 0 && loading && !was_loading) rc = DB_layer_set_load_only_mode(s.session, &changed, &reg);
  if (rc == 0 && !loading && was_loading) {
    rc = DB_layer_set_normal_io_mode(s.session, &changed, &reg);
    if (rc == -1012) rc = 0;  // no spatial index to build: the mode changed all the same
  }
  if (rc == 0) rc = DB_sp_layers_def_update(s.session, &changed);
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  if (rc != 0) return rc;
  SM_layer_touch(s.shared, changed.layer_id);
  return done(s);
}

// ---- the DBMS --------------------------------------------------------------------------------------
struct NameList {
  int32_t count = 0;
  char** names = nullptr;
  ~NameList() {
    for (int32_t k = 0; names != nullptr && k < count; ++k) std::free(names[k]);
    std::free(names);
  }
};

int database_list(Server& s, const Args&) {
  NameList list;
  if (const int rc = DB_database_list(s.session, &list.count, &list.names); rc != 0) return rc;
  std::vector<std::string> names;
  for (int32_t k = 0; list.names != nullptr && k < list.count; ++k) names.emplace_back(list.names[k]);
  return Reply(s).names(names).end();
}

int database_use(Server& s, const Args& a) {
  const int rc = DB_database_use(s.session, a[0].s.c_str());
  return rc != 0 ? rc : done(s);
}

// The SQL function name at the index (0-based) of the DBMS's list.
int dbms_function(Server& s, const Args& a) {
  NameList list;
  if (const int rc = DB_dbms_get_function_name(&list.count, &list.names); rc != 0) return rc;
  if (a[0].l < 0 || a[0].l >= list.count) return TQ_INVALID_ARGUMENT;
  return Reply(s).s(list.names[a[0].l]).end();
}

int qualify_rules(Server& s, const Args&) {
  int32_t rules = 0;
  char separators[8] = {};
  if (const int rc = DB_dbms_get_qualify_rules(&rules, separators); rc != 0) return rc;
  return Reply(s).l(rules).end();
}

// 1 when the word is reserved to the DBMS (any case), else 0.
int reserved_keyword(Server& s, const Args& a) {
  NameList list;
  if (const int rc = DB_dbms_get_reserved_keyword_list(&list.count, &list.names); rc != 0)
    return rc;
  int32_t reserved = 0;
  for (int32_t k = 0; k < list.count; ++k) {
    if (strcasecmp(list.names[k], a[0].s.c_str()) == 0) reserved = 1;
  }
  return Reply(s).l(reserved).end();
}

// The shape attributes' names (first index, count, the names) and the SQL expression of
// one attribute of a layer.
int shape_attribute_names(Server& s, const Args&) {
  int32_t first = 0;
  int32_t count = 0;
  char names[32][32] = {};
  if (const int rc = DB_dbms_shape_attr_name(&first, &count, names); rc != 0) return rc;
  std::vector<std::string> list;
  for (int32_t k = 0; k < count && k < 32; ++k) list.emplace_back(names[k]);
  return Reply(s).l(first).names(list).end();
}

int resolve_shape_attribute(Server& s, const Args& a) {
  char name[256] = {};
  const int rc =
      DB_dbms_shape_attr_name_resolve(s.session, a[0].s.c_str(), a[1].s.c_str(), a[2].l, name);
  return rc != 0 ? rc : Reply(s).s(name).end();
}

// The DBMS's property word, then its name, language environment, release, build date and
// build number.
int dbms_info(Server& s, const Args&) {
  char name[DB_DBMS_REV_TEXT_SIZE] = {};
  char language[DB_DBMS_REV_TEXT_SIZE] = {};
  char release[DB_DBMS_REV_TEXT_SIZE] = {};
  char date[DB_DBMS_REV_TEXT_SIZE] = {};
  char build[DB_DBMS_REV_TEXT_SIZE] = {};
  if (const int rc = DB_dbms_get_name(name); rc != 0) return rc;
  if (const int rc = DB_dbms_get_nlsenv(language); rc != 0) return rc;
  DB_dbms_get_rev(release, date, build);
  return Reply(s).l(DB_dbms_get_properties()).names({name, language, release, date, build}).end();
}

// The installation's text of a result code (its message catalogue, read once): the entry
// that begins with the code, continuation lines joined; -66 for a code it lacks.
int error_string(Server& s, const Args& a) {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> out;
    MESSAGE_CATALOGUE catalogue{};
    if (read_message("vek", "en", &catalogue) != 0) return out;
    for (int32_t k = 0; k < catalogue.error_count; ++k)
      out.emplace_back(catalogue.errors[k], catalogue.errors[k + 1]);
    std::free(catalogue.text);
    std::free(catalogue.errors);
    std::free(catalogue.warnings);
    return out;
  }();
  const std::string code = std::to_string(a[0].l) + " ";
  for (const std::string& entry : entries) {
    if (entry.compare(0, code.size(), code) != 0) continue;
    std::string text;
    std::size_t at = code.size();
    while (at < entry.size()) {
      std::size_t end = entry.find('\n', at);
      if (end == std::string::npos) end = entry.size();
      std::string line = entry.substr(at, end - at);
      if (!text.empty()) {
        // A continuation line; comments and empty lines before the next entry end it.
        if (line.empty() || line[0] == '#') break;
        line.erase(0, line.find_first_not_of("+ \t"));
        text += ' ';
      }
      text += line;
      at = end + 1;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return Reply(s).s(text.substr(0, 4095).c_str()).end();
  }
  return TQ_INVALID_ARGUMENT;
}

// ---- the instance's DBTUNE table (the administrator's) and binary columns -------------------
// Only the administrator replaces the instance's DBTUNE table or writes the server's files.
bool is_administrator(Server& s) {
  char user[32] = {};
  char admin[32] = {};
  DB_instance_get_current_user(s.session, user);
  DB_instance_get_admin_user(s.session, admin);
  return admin[0] != '\0' && strcasecmp(user, admin) == 0;
}

// The dbtune file is a plain file name, which the library takes in VEKHOME/etc only.
int import_dbtune(Server& s, const Args& a) {
  if (!is_administrator(s)) return TQ_NO_PERMISSIONS;
  DBTUNE_FAILED_ROW failed{};
  const int rc = DB_instance_import_dbtune(s.session, a[0].s.c_str(), &failed);
  if (rc != 0 && failed.keyword[0] != '\0') {
    // The row that failed goes with the error record.
    s.stream_error = TQ_ERROR{};
    s.stream_error.error_code = rc;
    std::snprintf(s.stream_error.message, sizeof s.stream_error.message,
                  "DBTUNE row %s %s was not written", failed.keyword, failed.parameter_name);
    std::snprintf(s.stream_error.message2, sizeof s.stream_error.message2, "%s",
                  failed.config_string);
  }
  return rc != 0 ? rc : done(s);
}

int export_dbtune(Server& s, const Args& a) {
  if (!is_administrator(s)) return TQ_NO_PERMISSIONS;
  const int rc = DB_instance_export_dbtune(s.session, a[0].s.c_str());
  return rc != 0 ? rc : done(s);
}

// LONG RAW columns to BLOB (direction 1) of a layer's tables or of a registered table.
int convert_binary_layer(Server& s, const Args& a) {
  Layer layer;
  if (const int rc = layer_of(s, a[0].s, a[1].s, &layer); rc != 0) return rc;
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, a[0].s.c_str(), 0, &reg); rc != 0) return rc;
  int32_t target = 0;
  int attributes = 0;
  int features = 0;
  const int rc =
      DB_convert_binary_layer(s.session, layer.p, a[2].l, &target, reg, &attributes, &features);
  return rc != 0 ? rc : done(s);
}

int convert_binary_table(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, a[0].s.c_str(), 0, &reg); rc != 0) return rc;
  const int rc = DB_convert_binary_table(s.session, nullptr, a[1].l, reg);
  return rc != 0 ? rc : done(s);
}

// An index whose column list may be longer than a string, with the storage of a DBTUNE
// keyword.
int create_long_index(Server& s, const Args& a) {
  const int rc = DB_table_create_index(s.session, a[0].s.c_str(), a[2].s.c_str(), a[4].l, 0,
                                       a[1].s.c_str(), a[3].s.c_str(), 0);
  return rc != 0 ? rc : done(s);
}

}  // namespace

void add_catalog_handlers(Handlers& h) {
  h[kTableMetadataDeleteWhere] = delete_metadata_where;
  h[kLayerShapeAttributeName] = shape_attribute_names;
  h[kLayerShapeAttrNameResolve] = resolve_shape_attribute;
  h[kGetDbmsInfo] = dbms_info;
  h[kGetConnectionErrorString] = error_string;
  h[kDBTuneImport] = import_dbtune;
  h[kDBTuneExport] = export_dbtune;
  h[kConvertBinaryLayer] = convert_binary_layer;
  h[kConvertBinaryTable] = convert_binary_table;
  h[kTableCreateLongIndex] = create_long_index;
  h[kSpatialRefCreate] = create_spatialref;
  h[kSpatialRefAlter] = alter_spatialref;
  h[kSpatialRefDelete] = delete_spatialref;
  h[kSpatialRefGetInfo] = get_spatialref;
  h[kSpatialRefGetInfoList] = list_spatialrefs;
  h[kTableMetadataAlter] = alter_metadata;
  h[kTableMetadataAdd] = add_metadata;
  h[kTableMetadataDelete] = delete_metadata;
  h[kTableMetadataGetList] = table_metadata;
  h[kMetadataGetById] = metadata_by_id;
  h[kMetadataGetList] = metadata_list;
  h[kLayerGetEnvelope] = layer_extent;
  h[kGetEnvelopeByLog] = log_extent;
  h[kStreamCalcLayerEnvelope] = rows_extent;
  h[kLayerStatistics] = layer_stats;
  h[kStreamCalcLayerStats] = rows_layer_stats;
  h[kLayerSiStatistics] = index_stats;
  h[kAttributeStats] = attribute_stats;
  h[kStreamCalcAttributeStats] = rows_attribute_stats;
  h[kTableCreateIndexes] = create_indexes;
  h[kTableDescribeIndexes] = describe_indexes;
  h[kTableCreateView] = create_view;
  h[kTableUpdateDbmsStats] = update_dbms_stats;
  h[kTableTruncate] = truncate_table;
  h[kLayerTruncate] = truncate_layer;
  h[kTableCreateIMVView] = create_imv_view;
  h[kTableDeleteIMVView] = delete_imv_view;
  h[kLayerGrantAccess] = grant_layer;
  h[kLayerRevokeAccess] = revoke_layer;
  h[kLayerAlter] = alter_layer;
  h[kDatabaseList] = database_list;
  h[kDatabaseUse] = database_use;
  h[kGetDbmsFunction] = dbms_function;
  h[kDbmsQualifyRules] = qualify_rules;
  h[kGetDbmsResKeyword] = reserved_keyword;
}

}  // namespace vek::hosts

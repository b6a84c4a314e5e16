// valwork's catalogue requests beside the layers: spatial references, metadata records, the
// extents and statistics of layers and of the rows a query selects.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outside/hosts/valwork_reply.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_catalog.h"
#include "vek/db_envelope.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_layer_tables.h"
#include "vek/db_log.h"
#include "vek/db_table_stats.h"
#include "vek/tq_layerinfo.h"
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
int write_extent(Server& s, const TQ_LAYERINFO* layer, const TQ_ENVELOPE& extent) {
  ENVELOPE e{1, 1, 0, 0};
  if (extent.minx <= extent.maxx && extent.miny <= extent.maxy) {
    if (const int rc = ZirEnvelopeToSystem(layer->coordref, &extent, &e); rc != 0)
      return TQS_map_shape_error_to_vek(rc);
  }
  Reply r(s);
  r.ok = r.ok && CH_write_envp(s.channel, &e) == 0;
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

int log_extent(Server& s, const Args& a) {
  TQ_LAYERINFO* layer = nullptr;
  if (const int rc = DB_layer_get_info(s.session, nullptr, a[0].l, &layer); rc != 0) return rc;
  TQ_LOGINFO log{};
  if (const int rc = DB_log_get_by_name(s.session, a[1].s.c_str(), &log); rc != 0) return rc;
  TQ_SQL_CONSTRUCT construct{};
  TQ_ENVELOPE extent{};
  const int rc = DB_envelope_get_by_logfile(s.session, layer, &log, &construct, nullptr, &extent,
                                            nullptr, nullptr);
  return rc != 0 ? rc : write_extent(s, layer, extent);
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

// A numeric column over the rows of table the where text selects: the row count, the
// minimum and the maximum.
int column_stats(Server& s, const std::string& table, const std::string& column,
                 const std::string& where) {
  if (table.empty() || column.empty()) return TQ_INVALID_ARGUMENT;
  std::string name = table;
  std::string text = where;
  char* tables[1] = {name.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, where.empty() ? nullptr : text.data()};
  TQ_TABLE_STATS stats{};
  int32_t width = 0;
  const int rc = DB_table_calculate_stats(s.session, column.c_str(),
                                          TQ_STATS_MIN | TQ_STATS_MAX | TQ_STATS_COUNT, &construct,
                                          0, &width, &stats);
  DB_table_stats_release(&stats);
  if (rc != 0) return rc;
  Reply r(s);
  r.l(stats.row_count);
  r.ok = r.ok && CH_write_lfloat(s.channel, stats.minimum) == 0 &&
         CH_write_lfloat(s.channel, stats.maximum) == 0;
  return r.end();
}

int attribute_stats(Server& s, const Args& a) { return column_stats(s, a[0].s, a[1].s, a[2].s); }
int rows_attribute_stats(Server& s, const Args& a) {
  return column_stats(s, a[1].s, a[2].s, a[3].s);
}

}  // namespace

void add_catalog_handlers(Handlers& h) {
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
}

}  // namespace vek::hosts

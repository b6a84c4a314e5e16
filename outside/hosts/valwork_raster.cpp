// valwork's raster catalogue requests: raster columns read, listed, altered and granted;
// bands and rasters made, read, listed, altered and deleted; a band's statistics and colour
// map sent as their serialized bytes. What follows a band record on the wire depends on the
// record (a colour map, statistics bins), so those handlers read the rest themselves, all of
// it before anything changes, so that a refused request leaves the channel in step.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outside/hosts/valwork_reply.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/channel_raster.h"
#include "vek/db_instance.h"
#include "vek/db_raster.h"
#include "vek/db_registry.h"
#include "vek/db_session.h"
#include "vek/shared_region.h"
#include "vek/tqs_raster.h"
#include "vek/vek_codes.h"
#include "outside/hosts/valwork_raster_load.h"

namespace vek::hosts {
namespace {

constexpr int32_t kStatsObject = 2, kColormapObject = 3;
constexpr int32_t kDirtyStats = 1, kDirtyColormap = 2;  // a band alter's dirty word
constexpr int32_t kExplicitBins = 5;                    // bin function with boundaries

// A raster column record with a coordinate reference of its own to be read into.
struct Column {
  TQ_RASCOLINFO info{};
  COORDREF* ref = nullptr;
  Column() {
    if (SgCoordRefCreate(&ref) != 0) return;
    ref->srtext = static_cast<char*>(std::calloc(1024, 1));
    info.coordref = ref;
  }
  ~Column() {
    if (ref == nullptr) return;
    std::free(ref->srtext);
    ref->srtext = nullptr;
    SgCoordRefFree(ref);
  }
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  bool ok() const { return ref != nullptr && ref->srtext != nullptr; }
};

int write_column(Server& s, const TQ_RASCOLINFO& info) {
  Reply r(s);
  r.ok = r.ok && CH_write_rastercolumn(s.channel, &info) == 0;
  return r.end();
}

// The column of a table and column name, by the session user's default owner.
int column_by_name(Server& s, const std::string& table, const std::string& name, Column& c) {
  if (!c.ok()) return TQ_SERVER_OUT_OF_MEMORY;
  char user[32] = {};
  DB_instance_get_current_user(s.session, user);
  return DB_rastercolumn_get_info_by_name(s.session, nullptr, table.c_str(), name.c_str(), user,
                                          &c.info);
}

// ---- raster columns --------------------------------------------------------------------------
int column_alter(Server& s, const Args& a) {
  const int rc = DB_sp_rastercolumn_def_update(s.session, a[0].raster_column.get());
  return rc != 0 ? rc : done(s);
}

// A raster column on a business table: its catalogue row under a new id, its four tables, the
// INTEGER column and trigger on the table, and the table's registration marked as holding a
// raster column (registered now when it was not). All of it or nothing.
int column_create(Server& s, const Args& a) {
  TQ_RASCOLINFO column = *a[0].raster_column;
  int rc = DB_rastercolumn_verify_table(s.session, &column);
  if (rc < 0) return rc;
  TQ_REGINFO reg{};
  bool new_registration = false;
  rc = registration_to_mark(s, column.owner, column.table_name, &reg, &new_registration);
  if (rc != 0) return rc;
  reg.object_flags |= TQ_REG_RASTER_COLUMN;
  const int32_t id = SM_shared_info(s.shared, 24);
  if (id <= 0) {
    if (new_registration) SM_return_registration_id(s.shared, reg.registration_id);
    return id < 0 ? id : TQ_NO_RASTERCOLUMN_ID;
  }
  column.raster_column_id = id;
  if (column.base_raster_column_id <= 0) column.base_raster_column_id = id;
  if (column.minimum_id <= 0) column.minimum_id = 1;
  rc = DB_sp_rastercolumn_def_insert(s.session, &column);
  const bool row_made = rc == 0;
  if (rc == 0) rc = DB_rastercolumn_create_tables(s.session, id, column.table_name);
  if (rc == 0) rc = DB_rastercolumn_alter_user_table(s.session, &column, &reg);
  if (rc == 0)
    rc = new_registration ? DB_sp_registry_def_insert(s.session, &reg)
                          : DB_sp_registry_def_update(s.session, &reg);
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  if (rc != 0) {
    // The tables' DDL commits what came before it: the catalogue row goes explicitly.
    DB_trans_updt_rollback(s.session);
    DB_rastercolumn_drop_user_trigger(s.session, id);
    DB_rastercolumn_drop_tables(s.session, id);
    if (row_made && DB_sp_rastercolumn_def_delete(s.session, id) == 0)
      DB_trans_updt_commit(s.session);
    SM_return_rastercolumn_id(s.shared, id);
    if (new_registration) SM_return_registration_id(s.shared, reg.registration_id);
    return rc > 0 ? TQ_DBMS_ERROR : rc;
  }
  SM_shared_registration_set(s.shared, reg.registration_id, &reg);
  return done(s);
}

// The raster column of a table and column name: deleted (long 1) with its tables, trigger and
// catalogue row, the registration no longer marked; or truncated (long 0): its tables emptied
// and the table's column cleared.
int column_delete(Server& s, const Args& a) {
  Column c;
  int rc = column_by_name(s, a[0].s, a[1].s, c);
  if (rc != 0) return rc;
  const int32_t id = c.info.raster_column_id;
  const std::string table = std::string(c.info.owner) + "." + c.info.table_name;
  TQ_REGINFO reg{};
  const bool registered = find_registration(s, table.c_str(), 0, &reg) == 0;
  if (a[2].l == 0) {
    rc = DB_rastercolumn_truncate_tables(s.session, &c.info, registered ? &reg : nullptr);
    return rc != 0 ? rc : done(s);
  }
  rc = DB_rastercolumn_drop_user_trigger(s.session, id);
  if (rc == 0) rc = DB_rastercolumn_drop_tables(s.session, id);
  if (rc == 0) rc = DB_sp_rastercolumn_def_delete(s.session, id);
  if (rc == 0 && registered) {
    reg.object_flags &= ~TQ_REG_RASTER_COLUMN;
    rc = DB_sp_registry_def_update(s.session, &reg);
    if (rc == 0) SM_shared_registration_set(s.shared, reg.registration_id, &reg);
  }
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  if (rc != 0) return rc > 0 ? TQ_DBMS_ERROR : rc;
  SM_raster_clear_ids(s.shared, &c.info);
  SM_return_rastercolumn_id(s.shared, id);
  return done(s);
}

int column_by_id(Server& s, const Args& a) {
  Column c;
  if (!c.ok()) return TQ_SERVER_OUT_OF_MEMORY;
  const int rc = DB_rastercolumn_get_info_by_id(s.session, nullptr, a[0].l, &c.info);
  return rc != 0 ? rc : write_column(s, c.info);
}

int column_by_name_request(Server& s, const Args& a) {
  Column c;
  const int rc = column_by_name(s, a[0].s, a[1].s, c);
  return rc != 0 ? rc : write_column(s, c.info);
}

// Every column the user may read: a count, then the list (which carries its own count).
int column_list(Server& s, const Args&) {
  std::vector<std::unique_ptr<Column>> held;
  auto next = std::make_unique<Column>();
  if (!next->ok()) return TQ_SERVER_OUT_OF_MEMORY;
  int rc = DB_rastercolumn_first(s.session, &next->info);
  while (rc == 0 || rc == TQ_NO_PERMISSIONS) {
    if (rc == 0) {
      held.push_back(std::move(next));
      next = std::make_unique<Column>();
      if (!next->ok()) return TQ_SERVER_OUT_OF_MEMORY;
    }
    rc = DB_rastercolumn_next(s.session, &next->info);
  }
  if (rc != TQ_FINISHED) return rc;
  std::vector<TQ_RASCOLINFO> list;
  for (const auto& c : held) list.push_back(c->info);
  const auto n = static_cast<int32_t>(list.size());
  Reply r(s);
  r.l(n);
  r.ok = r.ok && CH_write_rastercolumn_list(s.channel, list.data(), n) == 0;
  return r.end();
}

int column_grant(Server& s, const Args& a) {
  Column c;
  int rc = column_by_name(s, a[0].s, a[1].s, c);
  if (rc == 0)
    rc = DB_rastercolumn_grant_access(s.session, &c.info, a[2].l, a[3].l, a[4].s.c_str());
  return rc != 0 ? rc : done(s);
}

int column_revoke(Server& s, const Args& a) {
  Column c;
  int rc = column_by_name(s, a[0].s, a[1].s, c);
  if (rc == 0) rc = DB_rastercolumn_revoke_access(s.session, &c.info, a[2].l, a[3].s.c_str());
  return rc != 0 ? rc : done(s);
}

// ---- bands -----------------------------------------------------------------------------------
// A length and that many bytes from the client; false when the channel fails or the length is
// not one a client sends.
// The bytes take room as they arrive, not as the length announces them.
bool read_block(Server& s, std::vector<unsigned char>* bytes) {
  int32_t n = 0;
  if (CH_read_long(s.channel, &n) != 0 || n < 0 || n > kLargestBlock) return false;
  return read_block_growing(s.channel, n, bytes) == 0;
}

}  // namespace

static int32_t highest_band_id(void* server, const TQ_RASCOLINFO* column) {
  int32_t id = 0;
  const int rc = DB_rasterband_get_max_id(static_cast<Server*>(server)->session,
                                          column->raster_column_id, &id);
  return rc != 0 ? rc : id;
}

static int32_t highest_raster_id(void* server, const TQ_RASCOLINFO* column) {
  int32_t id = 0;
  const int rc =
      DB_raster_get_max_id(static_cast<Server*>(server)->session, column->raster_column_id, &id);
  return rc != 0 ? rc : id;
}

// A new id through the region's counter of the column (the highest id in use + 1 without a
// region). 0 or a code.
int raster_new_id(Server& s, int32_t column_id, bool band, int32_t* id) {
  Column c;
  if (!c.ok()) return TQ_SERVER_OUT_OF_MEMORY;
  if (const int rc = DB_rastercolumn_get_info_by_id(s.session, nullptr, column_id, &c.info);
      rc != 0)
    return rc;
  if (s.shared != nullptr) {
    return band ? SM_rasterband_get_id(s.shared, &c.info, highest_band_id, &s, id)
                : SM_raster_get_id(s.shared, &c.info, highest_raster_id, &s, id);
  }
  const int32_t highest = band ? highest_band_id(&s, &c.info) : highest_raster_id(&s, &c.info);
  if (highest < 0) return highest;
  *id = highest + 1;
  return 0;
}

void raster_return_id(Server& s, int32_t column_id, bool band, int32_t id) {
  if (s.shared == nullptr) return;
  TQ_RASCOLINFO column{};
  column.raster_column_id = column_id;
  if (band) SM_rasterband_return_id(s.shared, &column, id);
  else SM_raster_return_id(s.shared, &column, id);
}

namespace {

int band_create(Server& s, const Args& a) {
  TQ_RASBANDINFO band = a[0].raster_band;
  std::vector<unsigned char> colormap;
  if ((band.band_flags & TQ_BAND_HAS_COLORMAP) != 0 && !read_block(s, &colormap))
    return kBroken;
  const bool fresh = band.band_id <= 0;
  if (fresh) {
    if (const int rc = raster_new_id(s, band.raster_column_id, true, &band.band_id); rc != 0) return rc;
  }
  int rc = DB_rasterband_def_insert(s.session, &band);
  if (rc == 0 && !colormap.empty()) {
    rc = DB_rasterband_set_serialized_object(s.session, band.raster_column_id, band.band_id,
                                             kColormapObject, colormap.data(),
                                             static_cast<int32_t>(colormap.size()), 1);
  }
  if (rc != 0) {
    if (fresh) raster_return_id(s, band.raster_column_id, true, band.band_id);
    return rc;
  }
  return Reply(s).l(band.band_id).end();
}

// The band row, then the colour map and the statistics its dirty word names: the statistics
// are computed here from the band's level-0 tiles with the client's bins.
int band_alter(Server& s, const Args& a) {
  TQ_RASBANDINFO band = a[0].raster_band;
  const int32_t dirty = a[1].l;
  std::vector<unsigned char> colormap;
  const bool new_colormap = (dirty & kDirtyColormap) != 0 && (band.band_flags & TQ_BAND_HAS_COLORMAP) != 0;
  if (new_colormap && !read_block(s, &colormap)) return kBroken;
  const bool new_stats = (dirty & kDirtyStats) != 0 && (band.band_flags & TQ_BAND_HAS_STATS) != 0;
  int32_t function = 0, bins = 0;
  std::vector<double> boundaries;
  if (new_stats) {
    if (CH_read_long(s.channel, &function) != 0 || CH_read_long(s.channel, &bins) != 0)
      return kBroken;
    if (function == kExplicitBins && bins >= 2) {
      if (bins > 1000000) return kBroken;
      boundaries.resize(static_cast<std::size_t>(bins - 1));
      if (CH_read_lfloat_array(s.channel, boundaries.data(), bins - 1) != 0) return kBroken;
    }
  }
  int rc = DB_rasterband_def_update(s.session, &band);
  if (rc == 0 && new_colormap) {
    rc = DB_rasterband_set_serialized_object(s.session, band.raster_column_id, band.band_id,
                                             kColormapObject, colormap.data(),
                                             static_cast<int32_t>(colormap.size()), 1);
  }
  if (rc == 0 && new_stats) {
    rc = DB_rasterband_compute_stats(s.session, &band, bins > 0 ? bins : 0,
                                     boundaries.empty() ? nullptr : boundaries.data());
    TQS_rasterband_stats_free(band.stats);
    if (rc == TQ_FINISHED) rc = 0;  // no tile yet: nothing to count
  }
  return rc != 0 ? rc : done(s);
}

int band_delete(Server& s, const Args& a) {
  TQ_RASBANDINFO band{};
  int rc = DB_rasterband_get_info_by_id(s.session, nullptr, a[0].l, a[1].l, &band);
  if (rc == 0) rc = DB_rasterband_def_delete(s.session, &band);
  return rc != 0 ? rc : done(s);
}

int band_by_id(Server& s, const Args& a) {
  TQ_RASBANDINFO band{};
  const int rc = DB_rasterband_get_info_by_id(s.session, nullptr, a[0].l, a[1].l, &band);
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_rasterband(s.channel, &band) == 0;
  return r.end();
}

// The bands of one raster (a raster id of 0 or less: of the column): a count, then the list.
int band_list(Server& s, const Args& a) {
  std::vector<TQ_RASBANDINFO> bands;
  TQ_RASBANDINFO band{};
  int rc = DB_rasterband_first(s.session, a[0].l, a[1].l > 0 ? a[1].l : 0, &band);
  for (; rc == 0; rc = DB_rasterband_next(s.session, a[0].l, &band)) bands.push_back(band);
  if (rc != TQ_FINISHED) return rc;
  const auto n = static_cast<int32_t>(bands.size());
  Reply r(s);
  r.l(n);
  r.ok = r.ok && CH_write_rasterband_list(s.channel, bands.data(), n) == 0;
  return r.end();
}

// A band's serialized statistics or colour map: its length and bytes.
int band_object(Server& s, const Args& a, int32_t type) {
  void* object = nullptr;
  int32_t length = 0;
  const int rc =
      DB_rasterband_get_serialized_object(s.session, a[0].l, a[1].l, type, &object, &length);
  if (rc != 0) return rc;
  std::unique_ptr<void, decltype(&std::free)> owned(object, &std::free);
  const int32_t stored = TQS_rasterband_get_serialized_length(object);
  if (stored <= 0 || stored > length) return TQ_INVALID_ARGUMENT;
  Reply r(s);
  r.l(stored);
  r.ok = r.ok && CH_write_block(s.channel, object, stored) == 0;
  return r.end();
}
int band_stats(Server& s, const Args& a) { return band_object(s, a, kStatsObject); }
int band_colormap(Server& s, const Args& a) { return band_object(s, a, kColormapObject); }

// ---- rasters ---------------------------------------------------------------------------------
int raster_create(Server& s, const Args& a) {
  TQ_RASTERINFO raster = a[0].raster;
  const bool fresh = raster.raster_id <= 0;
  if (fresh) {
    if (const int rc = raster_new_id(s, raster.raster_column_id, false, &raster.raster_id); rc != 0)
      return rc;
  }
  const int rc = DB_raster_def_insert(s.session, &raster);
  if (rc != 0) {
    if (fresh) raster_return_id(s, raster.raster_column_id, false, raster.raster_id);
    return rc;
  }
  return Reply(s).l(raster.raster_id).end();
}

int raster_delete(Server& s, const Args& a) {
  const int rc = DB_raster_def_delete(s.session, a[0].l, a[1].l);
  return rc != 0 ? rc : done(s);
}

int raster_by_id(Server& s, const Args& a) {
  TQ_RASTERINFO raster{};
  const int rc = DB_raster_get_info_by_id(s.session, nullptr, a[0].l, a[1].l, &raster);
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_raster(s.channel, &raster) == 0;
  return r.end();
}

}  // namespace

void add_raster_handlers(Handlers& h) {
  h[kRasterColumnCreate] = column_create;
  h[kRasterColumnDelete] = column_delete;
  h[kRasterColumnAlter] = column_alter;
  h[kRasterColumnGetById] = column_by_id;
  h[kRasterColumnGetByName] = column_by_name_request;
  h[kRasterColumnGetList] = column_list;
  h[kRasterColumnGrantAccess] = column_grant;
  h[kRasterColumnRevokeAccess] = column_revoke;
  h[kRasterBandAlter] = band_alter;
  h[kRasterBandCreate] = band_create;
  h[kRasterBandDelete] = band_delete;
  h[kRasterBandGetById] = band_by_id;
  h[kRasterBandGetList] = band_list;
  h[kRasterCreate] = raster_create;
  h[kRasterDelete] = raster_delete;
  h[kRasterGetById] = raster_by_id;
  h[kRasterBandGetStats] = band_stats;
  h[kRasterBandGetColorMap] = band_colormap;
}

}  // namespace vek::hosts

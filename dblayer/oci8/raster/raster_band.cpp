// Band rows of VEK_BND_<n> and the bulk work on their tiles in VEK_BLK_<n>: the tile grid of a
// band and its pyramid levels, inserting, updating, reading, listing and deleting bands,
// hiding and showing pyramid levels, and deleting tiles by level or inside a level-0 window.
// Tile rows themselves are written by the insert stream and read by the stream query.
//
// The bulk statements commit as they go (every 200 tiles for the flips, every 1 MiB of tiles
// for the deletes) and each is idempotent, so a call that failed midway is finished by running
// it again; a band's row goes only after its tiles and objects are gone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "base/system/api_entry.h"
#include "base/system/pixel_type.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;
using vek::db::store;

namespace vek::db::raster {

// Finds where the band's upper left pixel lies in the grid that starts at the tile origin: (tx,
// ty) is the tile and (px, py) the pixel inside it. The level sizes and the first level-0 row and
// column used by the deletes are derived from this, so a band with unusable sizes is refused here.
int band_tile_grid(const TQ_RASBANDINFO& band, TileGrid* grid) {
  *grid = TileGrid{};
  if (band.tile_width <= 0 || band.tile_height <= 0 || band.band_width < 1 ||
      band.band_height < 1)
    return TQ_INVALID_ARGUMENT;
  grid->tile_width = band.tile_width;
  grid->tile_height = band.tile_height;
  const TQ_ENVELOPE& e = band.extent;
  // Exact comparison is intended: a band that starts on its origin needs no offset. An inverted
  // extent (min above max) also skips the computation and keeps the offset at zero.
  const bool aligned = band.tile_origin_x == e.minx && band.tile_origin_y == e.maxy;
  if (!(e.minx > e.maxx || e.miny > e.maxy || aligned)) {
    // The cell size needs two pixels across and down, and a real extent.
    if (band.band_width < 2 || band.band_height < 2) return TQ_INVALID_ARGUMENT;
    // From the first pixel to the last there are width - 1 steps: 101 pixels across 1000 units
    // make cells of 10.
    const double cell_x = (e.maxx - e.minx) / (band.band_width - 1);
    const double cell_y = (e.maxy - e.miny) / (band.band_height - 1);
    // Written as a negation so that NaN is refused together with zero and negative sizes.
    if (!(cell_x > 0) || !(cell_y > 0)) return TQ_INVALID_ARGUMENT;
    const double fx = std::trunc((e.minx - band.tile_origin_x) / cell_x);
    // Rows count downwards from the origin, so the y difference is taken the other way round from
    // x.
    const double fy = std::trunc((band.tile_origin_y - e.maxy) / cell_y);
    // Half the 32-bit range leaves room for the later additions, and the negated tests below also
    // stop NaN and infinity before the casts, which would be undefined for them.
    constexpr double kLimit = std::numeric_limits<int32_t>::max() / 2.0;
    if (!(std::fabs(fx) < kLimit) || !(std::fabs(fy) < kLimit)) return TQ_INVALID_ARGUMENT;
    const auto px = static_cast<int64_t>(fx);
    const auto py = static_cast<int64_t>(fy);
    // C++ division rounds toward zero, but a band left of or above its origin needs rounding down.
    // Pixel -5 with tiles of 128 gives tile -1, and the remainder is -5 + 128 = 123, so px and py
    // stay between 0 and the tile size less one.
    const auto floor_div = [](int64_t a, int64_t b) {
      int64_t q = a / b;
      if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
      return q;
    };
    const int64_t tx = floor_div(px, band.tile_width);
    const int64_t ty = floor_div(py, band.tile_height);
    grid->tx = static_cast<int32_t>(tx);
    grid->ty = static_cast<int32_t>(ty);
    grid->px = static_cast<int32_t>(px - tx * band.tile_width);
    grid->py = static_cast<int32_t>(py - ty * band.tile_height);
  }
  // The empty pixels before the band in its first tile count as part of level 0. With 1020 pixels,
  // an offset of 10 and tiles of 128, 1030 pixels need 9 tiles, where 1020 alone would need 8.
  grid->width0 = static_cast<int64_t>(band.band_width) + grid->px;
  grid->height0 = static_cast<int64_t>(band.band_height) + grid->py;
  return TQ_SUCCESS;
}

// Each level halves the one below, rounding up, so an odd last pixel is kept: 1030 gives 515, then
// 258. The size stops at 1, which also ends the loop early for high levels.
int64_t level_size(int64_t size0, int32_t level) {
  int64_t size = size0;
  for (int32_t l = 0; l < level && size > 1; ++l) size = (size + 1) / 2;
  return size;
}

int32_t level_columns(const TileGrid& grid, int32_t level) {
  const int64_t w = level_size(grid.width0, level);
  // Rounds up so that a partly filled last tile counts: 258 pixels in tiles of 128 make 3 columns.
  return static_cast<int32_t>((w + grid.tile_width - 1) / grid.tile_width);
}

int32_t level_rows(const TileGrid& grid, int32_t level) {
  const int64_t h = level_size(grid.height0, level);
  return static_cast<int32_t>((h + grid.tile_height - 1) / grid.tile_height);
}

int64_t tile_bytes(const TQ_RASBANDINFO& band) {
  const int64_t pixels = static_cast<int64_t>(band.tile_width) * band.tile_height;
  const int64_t depth = vek::raster::depth_of(band.pixel_type);
  // The pixel data rounded up to whole bytes, plus one more bit per pixel. A tile of 128 by 128 at
  // 8 bits takes 16384 + 2048 = 18432 bytes. It is an uncompressed size, used here to choose how
  // many tiles one delete covers.
  return (pixels * depth + 7) / 8 + (pixels + 7) / 8;
}

// Reads a single number and treats no row and a null as 0, which is what MAX over an empty table
// needs. The result is set to 0 first, so it is defined after a failure too.
int select_number(DB_SESSION* session, const std::string& sql, int32_t* out) {
  *out = 0;
  vek::db::SdaGuard g(session);
  g.sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  uint32_t value = 0;
  int16_t indicator = 0;
  if (db_sda_define_by_pos(&g.sda, 1, &value, 4, SQLT_UIN, &indicator, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const int rc = db_sda_execute(&g.sda, 1);
  if (rc == 0 || rc == DB_ORA_NO_DATA || rc == DB_ORA_NULL_IN_AGGREGATE) {
    // An indicator of -1 marks a null, in which case the value was not filled in and the 0 set
    // above stands.
    if (rc != DB_ORA_NO_DATA && indicator != -1) *out = static_cast<int32_t>(value);
    return TQ_SUCCESS;
  }
  return last_ora(session) == DB_ORA_TABLE_NOT_FOUND ? TQ_TABLE_NOEXIST : TQ_DBMS_ERROR;
}

// Tiles per delete so that a transaction covers about 1 MiB: 1048576 / 18432 gives 56. The lower
// clamp matters for tiles larger than 1 MiB, where the division gives 0 and the column loops would
// not advance.
int32_t delete_chunk(const TQ_RASBANDINFO& band) {
  const int64_t bytes = tile_bytes(band);
  const int64_t chunk = bytes > 0 ? 1048576 / bytes : 1;
  return static_cast<int32_t>(std::clamp<int64_t>(chunk, 1, 1048576));
}

}  // namespace vek::db::raster

namespace {

using vek::db::BindSet;
using vek::db::SdaGuard;
using namespace vek::db::raster;


// The order is shared with the table in S_define_band, which defines these 18 columns by position.
// A column added here must be added there at the same place, along with the slot counts.
constexpr const char* kSelectList =
    "SELECT rasterband_id, sequence_nbr, raster_id, band_flags, eminx, eminy, emaxx, emaxy, "
    "cdate, mdate, band_width, band_height, block_width, block_height, block_origin_x, "
    "block_origin_y, band_types, name";

// A band row as it is fetched.
struct S_ROW {
  TQ_RASBANDINFO band{};
  int16_t name_indicator = 0;
};

// Registers addresses inside r, so the record must stay where it is until the last fetch. The
// single read keeps it on the stack for one call; the listing keeps it on the heap.
int S_define_band(DB_SDA* sda, S_ROW& r) {
  TQ_RASBANDINFO& b = r.band;
  struct Column {
    void* value;
    int32_t size;
    uint16_t type;
  };
  const Column columns[18] = {
      {&b.band_id, 4, SQLT_INT},         {&b.band_number, 4, SQLT_INT},
      {&b.raster_id, 4, SQLT_INT},       {&b.band_flags, 4, SQLT_INT},
      {&b.extent.minx, 8, SQLT_FLT},     {&b.extent.miny, 8, SQLT_FLT},
      {&b.extent.maxx, 8, SQLT_FLT},     {&b.extent.maxy, 8, SQLT_FLT},
      {&b.creation_time, 4, SQLT_INT},   {&b.modification_time, 4, SQLT_INT},
      {&b.band_width, 4, SQLT_INT},      {&b.band_height, 4, SQLT_INT},
      {&b.tile_width, 4, SQLT_INT},      {&b.tile_height, 4, SQLT_INT},
      {&b.tile_origin_x, 8, SQLT_FLT},   {&b.tile_origin_y, 8, SQLT_FLT},
      {&b.pixel_type, 4, SQLT_INT},      {b.band_name, sizeof b.band_name, SQLT_STR},
  };
  for (int32_t i = 0; i < 18; ++i) {
    const Column& c = columns[i];
    // Only the name, at index 17, is given an indicator, because it is the column read as possibly
    // null.
    if (int rc = db_sda_define_by_pos(sda, i + 1, c.value, c.size, c.type,
                                      i == 17 ? &r.name_indicator : nullptr, nullptr, nullptr);
        rc != 0)
      return rc;
  }
  return 0;
}

// Copies the fetched fields into the caller's record (tag, connection and dirty word kept).
void S_copy_band(const S_ROW& r, int32_t rastercolumn_id, TQ_RASBANDINFO* out) {
  const TQ_RASBANDINFO& b = r.band;
  out->band_id = b.band_id;
  out->band_number = b.band_number;
  out->raster_id = b.raster_id;
  out->band_flags = b.band_flags;
  out->extent = b.extent;
  out->creation_time = b.creation_time;
  out->modification_time = b.modification_time;
  out->band_width = b.band_width;
  out->band_height = b.band_height;
  out->tile_width = b.tile_width;
  out->tile_height = b.tile_height;
  out->tile_origin_x = b.tile_origin_x;
  out->tile_origin_y = b.tile_origin_y;
  out->pixel_type = b.pixel_type;
  // For a null name the buffer may still hold the previous row's text, so the indicator decides
  // and the caller gets an empty name.
  store(out->band_name, sizeof out->band_name, r.name_indicator == -1 ? "" : b.band_name);
  // Both pointers are overwritten without being freed; a caller that reuses a record owning such
  // memory has to release it first.
  out->stats = nullptr;
  out->colormap = nullptr;
  out->raster_column_id = rastercolumn_id;
}

// The values that insert and update have in common. The band id and, for an insert, the creation
// date are bound by S_write_band, because the update statement has no :cdate to bind.
void S_bind_band(BindSet& b, const TQ_RASBANDINFO& band, int32_t now) {
  b.integer(":sequence_nbr", band.band_number);
  b.integer(":raster_id", band.raster_id);
  b.integer(":band_flags", band.band_flags);
  b.real(":eminx", band.extent.minx);
  b.real(":eminy", band.extent.miny);
  b.real(":emaxx", band.extent.maxx);
  b.real(":emaxy", band.extent.maxy);
  b.integer(":mdate", now);
  b.text(":name", band.band_name, true);
  b.integer(":band_width", band.band_width);
  b.integer(":band_height", band.band_height);
  b.integer(":band_types", band.pixel_type);
  b.integer(":block_width", band.tile_width);
  b.integer(":block_height", band.tile_height);
  b.real(":block_origin_x", band.tile_origin_x);
  b.real(":block_origin_y", band.tile_origin_y);
}

bool S_connection_lost(const DB_SESSION* session) {
  const int32_t ora = last_ora(session);
  // ORA-03114 (not connected) and ORA-01092 (instance terminated) mean that the session itself is
  // gone, not that the statement is wrong.
  return ora == 3114 || ora == 1092;
}

// Insert and update: prepare, bind, execute with commit.
int S_write_band(DB_SESSION* session, const TQ_RASBANDINFO& band, bool insert) {
  const std::string table = bnd_table(session, band.raster_column_id);
  const std::string sql =
      insert ? "INSERT INTO " + table +
                   " (rasterband_id,sequence_nbr,raster_id,band_flags,eminx,eminy,emaxx,emaxy,"
                   "cdate,mdate,name,band_width,band_height,band_types,block_width,block_height,"
                   "block_origin_x,block_origin_y) VALUES (:rasterband_id,:sequence_nbr,"
                   ":raster_id,:band_flags,:eminx,:eminy,:emaxx,:emaxy,:cdate,:mdate,:name,"
                   ":band_width,:band_height,:band_types,:block_width,:block_height,"
                   ":block_origin_x,:block_origin_y)"
             : "UPDATE " + table +
                   " SET sequence_nbr = :sequence_nbr, raster_id = :raster_id, band_flags = "
                   ":band_flags, eminx = :eminx, eminy = :eminy, emaxx = :emaxx, emaxy = "
                   ":emaxy, mdate = :mdate, name = :name, band_width = :band_width, "
                   "band_height = :band_height, band_types = :band_types, block_width = "
                   ":block_width, block_height = :block_height, block_origin_x = "
                   ":block_origin_x, block_origin_y = :block_origin_y WHERE rasterband_id = "
                   ":rasterband_id";
  SdaGuard g(session);
  // Enough for the insert, which has 18 placeholders; the update uses 17, as it leaves out the
  // creation date.
  g.sda.bind_slots = 18;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) {
    // Reported with a code of its own so that the caller can tell a dead session from a bad
    // statement or a missing table.
    if (S_connection_lost(session)) {
      session->xerr.error_code = TQ_DBMS_CONNECTION_LOST;
      return TQ_DBMS_CONNECTION_LOST;
    }
    TQS_print_debug(stderr,
                    insert ? "DB_rasterband_def_insert OCI prepare error(%d).\n"
                           : "DB_rasterband_def_update OCI oparse error(%d).\n",
                    last_ora(session));
    return rc;
  }
  const auto now = static_cast<int32_t>(std::time(nullptr));
  BindSet b(&g.sda);
  b.integer(":rasterband_id", band.band_id);
  // Bound for the insert only, so an update leaves the creation date as it was. The insert stores
  // the same moment in both dates.
  if (insert) b.integer(":cdate", now);
  S_bind_band(b, band, now);
  // The binds are not tested one by one; the set is asked once for its status before anything is
  // executed.
  if (b.status() != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  if (db_sda_execute_stmt(&g.sda, 1, db_raster_exec_mode(session)) == 0) return TQ_SUCCESS;
  if (last_ora(session) == DB_ORA_UNIQUE_VIOLATED) {
    // The same Oracle error means different things: an insert brings a new band id, while an
    // update leaves the id alone and can only clash through its other values.
    const int code = insert ? TQ_RASTERBAND_EXISTS : TQ_RASTERBAND_NUMBER_IN_USE;
    session->xerr.error_code = code;
    return code;
  }
  return statement_failure(session, insert ? "DB_rasterband_def_insert() OCI Execute error"
                                           : "DB_rasterband_def_update() OCI Execute error");
}

int S_get_info(DB_SESSION* session, DB_STREAM* stream, int32_t column_id, int32_t band_id,
               TQ_RASBANDINFO* out) {
  // Written before the query, so it is set even when the band is not found. The other fields
  // change only after a successful fetch.
  out->raster_column_id = column_id;
  const std::string sql = std::string(kSelectList) + " FROM " + bnd_table(session, column_id) +
                          " WHERE rasterband_id = :rasterband_id";
  SdaGuard g(session);
  g.sda.bind_slots = 1;
  g.sda.define_slots = 18;
  // With a stream the statement is prepared through the stream; an error found at execution is
  // then copied to the session below, where callers look for it.
  int rc = stream != nullptr ? db_stream_prepare_stmt(stream, &g.sda, sql.c_str())
                             : db_sda_prepare_stmt(&g.sda, sql.c_str());
  if (rc != 0) return rc;
  S_ROW row;
  BindSet b(&g.sda);
  b.integer(":rasterband_id", band_id);
  if (b.status() != 0 || S_define_band(&g.sda, row) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&g.sda, 1);
  // The id selects a single band, so no data simply means that there is no such band; nothing is
  // logged for it.
  if (rc == DB_ORA_NO_DATA) return TQ_RASTERBAND_NOEXIST;
  if (rc != 0) {
    TQS_print_debug(stderr, "db_rasterband_get_info OCI Execute/Fetch error (%d).\n",
                    last_ora(session));
    if (stream != nullptr) db_stream_copy_xerr(session, stream);
    return TQ_DBMS_ERROR;
  }
  S_copy_band(row, column_id, out);
  return TQ_SUCCESS;
}

// ---- The session's band listing ----

struct S_LISTING {
  // Lives on the heap between S_first and the later S_next calls, because the open statement keeps
  // the addresses of row and raster_id.
  SdaGuard guard;
  S_ROW row;
  int32_t raster_id = 0;
  explicit S_LISTING(DB_SESSION* session) : guard(session) {}
};

S_LISTING*& S_listing(DB_SESSION* session) {
  // Returns a reference to the session's slot, so the same function serves to read, set and clear
  // the listing. A session has one slot and therefore one open listing.
  return reinterpret_cast<S_LISTING*&>(session->raster_band_listing);
}

// Turns a fetch result into the caller's record or the end of the listing. Both the end and an
// error free the listing, so a further S_next finds none and answers TQ_FINISHED.
int S_listing_row(DB_SESSION* session, int fetched, int32_t column_id, TQ_RASBANDINFO* out) {
  S_LISTING* l = S_listing(session);
  if (fetched == 0) {
    S_copy_band(l->row, column_id, out);
    return TQ_SUCCESS;
  }
  // Has to come before the listing is freed, since the error is read from its statement.
  if (fetched > 0 && fetched != DB_ORA_NO_DATA)
    db_set_dbms_error(session, db_sda_get_error(&l->guard.sda));
  db_rasterband_listing_free(session);
  return fetched == DB_ORA_NO_DATA ? TQ_FINISHED : TQ_DBMS_ERROR;
}

int S_first(DB_SESSION* session, int32_t column_id, int32_t raster_id, TQ_RASBANDINFO* out) {
  // A new listing replaces one that was not read to its end.
  db_rasterband_listing_free(session);
  // Stored in the session at once, so the error paths below and later calls can free it through
  // the same function.
  S_listing(session) = new S_LISTING(session);
  S_LISTING* l = S_listing(session);
  l->raster_id = raster_id;
  std::string sql = std::string(kSelectList) + " FROM " + bnd_table(session, column_id);
  // Raster id 0 lists the bands of the whole column. Only the other form contains a placeholder,
  // which is why the bind below has the same condition.
  sql += raster_id != 0 ? " WHERE raster_id = :raster_id ORDER BY rasterband_id"
                        : " ORDER BY rasterband_id";
  l->guard.sda.bind_slots = 1;
  l->guard.sda.define_slots = 18;
  if (int rc = db_sda_prepare_stmt(&l->guard.sda, sql.c_str()); rc != 0) {
    db_rasterband_listing_free(session);
    return rc;
  }
  int rc = S_define_band(&l->guard.sda, l->row);
  if (rc == 0 && raster_id != 0)
    rc = db_sda_bind_by_name(&l->guard.sda, ":raster_id", &l->raster_id, 4, SQLT_INT, nullptr,
                             nullptr);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&l->guard.sda));
    db_rasterband_listing_free(session);
    return TQ_DBMS_ERROR;
  }
  // The execute fetches the first row as well. An empty listing is closed right here and returns
  // TQ_FINISHED.
  return S_listing_row(session, db_sda_execute(&l->guard.sda, 1), column_id, out);
}

int S_next(DB_SESSION* session, int32_t column_id, TQ_RASBANDINFO* out) {
  S_LISTING* l = S_listing(session);
  // Covers both a listing that has ended and one that was never started.
  if (l == nullptr) return TQ_FINISHED;
  return S_listing_row(session, db_sda_fetch_stmt(&l->guard.sda, 1), column_id, out);
}

// ---- Bulk tile work ----

// Runs a prepared statement; every `commit`-th call commits. 0 or -51.
int S_run(DB_SDA* sda, bool commit) {
  return db_sda_execute_stmt(sda, 1, commit ? db_raster_exec_mode(sda->session) : DB_EXEC_NORMAL) == 0
             ? TQ_SUCCESS
             : TQ_DBMS_ERROR;
}

// Hides (id = band id) or shows again (id = -band id) the pyramid levels.
int S_pyramid_set_visible(DB_SESSION* session, const TQ_RASBANDINFO& band, bool save) {
  // The flipping starts at level 2 for a band without level 1. Level 0 is left alone, so the
  // full-resolution tiles stay visible throughout.
  const int32_t first = (band.band_flags & TQ_BAND_SKIP_LEVEL_1) != 0 ? 2 : 1;
  const int32_t last = max_level(band);
  // A band without pyramid levels is done before its sizes are checked and before a statement is
  // prepared.
  if (first > last) return TQ_SUCCESS;
  TileGrid grid;
  if (int rc = band_tile_grid(band, &grid); rc != 0) return rc;
  // Hiding a tile is just a change of sign: band 7 becomes -7 and is not found under its own id. A
  // flipped row no longer matches the condition, so running the call again touches only the rows
  // that are left.
  const std::string sql = "UPDATE " + blk_table(session, band.raster_column_id) +
                          " SET    rasterband_id = -rasterband_id WHERE  rasterband_id = "
                          ":rasterband_id        AND rrd_factor = :rrd_factor        AND row_nbr "
                          "= :row_nbr";
  SdaGuard g(session);
  g.sda.bind_slots = 3;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t id = save ? band.band_id : -band.band_id;
  int32_t level = 0;
  int32_t row = 0;
  // The addresses are bound once; the loops then change level and row, and each execution reads
  // the current values.
  if (db_sda_bind_by_name(&g.sda, ":rasterband_id", &id, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":rrd_factor", &level, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":row_nbr", &row, 4, SQLT_INT, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  int32_t count = 0;
  bool committed = false;
  for (level = first; level <= last; ++level) {
    const int32_t rows = level_rows(grid, level);
    const int32_t columns = level_columns(grid, level);
    for (row = 0; row < rows; ++row) {
      // Counts tiles, although each statement flips a whole row. With 60 columns the count reaches
      // 240 at the fourth row, which is committed, and counting starts again.
      count += columns;
      committed = count >= 200;
      if (S_run(&g.sda, committed) != 0) {
        TQS_print_debug(stderr, "S_pyramid_set_visible OCI Error (%d)\n", last_ora(session));
        return TQ_DBMS_ERROR;
      }
      if (committed) count = 0;
    }
  }
  // Commits the rows flipped since the last full batch. If the last statement has committed
  // already, there is nothing left to do.
  if (!committed && db_raster_commit(session) != 0) {
    db_set_dbms_error(session, db_get_oci_error(session));
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Deletes the tiles whose rasterband_id is id, level by level from `from_level`, in chunks,
// each chunk committed. Level 1 is passed over when the band skips it and skip_level_1 holds.
int S_delete_levels(DB_SESSION* session, const TQ_RASBANDINFO& band, int32_t id,
                    int32_t from_level, bool skip_level_1) {
  TileGrid grid;
  if (int rc = band_tile_grid(band, &grid); rc != 0) return rc;
  const int32_t column_id = band.raster_column_id;
  const std::string blk = blk_table(session, column_id);
  // An upper column bound is enough: the chunks go from left to right, so everything below the
  // previous bound is already gone and each statement removes just the next stretch.
  const std::string sql = format(
      "DELETE /*+ INDEX (%s %s) */ FROM %s WHERE  rasterband_id = :rasterband_id        AND "
      "rrd_factor = :rrd_factor        AND row_nbr = :row_nbr AND col_nbr <= :col_nbr",
      blk.c_str(), blk_index(column_id).c_str(), blk.c_str());
  SdaGuard g(session);
  g.sda.bind_slots = 4;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t level = 0, row = 0, bound = 0;
  if (db_sda_bind_by_name(&g.sda, ":rasterband_id", &id, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":rrd_factor", &level, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":row_nbr", &row, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":col_nbr", &bound, 4, SQLT_INT, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const int32_t chunk = delete_chunk(band);
  // Depends on both the caller and the band. S_def_delete asks for level 1 to be included when it
  // removes the saved tiles.
  const bool skips_1 = skip_level_1 && (band.band_flags & TQ_BAND_SKIP_LEVEL_1) != 0;
  for (level = from_level; level <= max_level(band); ++level) {
    if (level == 1 && skips_1) continue;
    // Level 0 is numbered from the tile origin and may start at a negative or a high tile; the
    // levels above it start at 0.
    const int32_t first_row = level == 0 ? grid.ty : 0;
    const int32_t first_column = level == 0 ? grid.tx : 0;
    const int64_t end_column = static_cast<int64_t>(first_column) + level_columns(grid, level);
    const int32_t rows = level_rows(grid, level);
    for (row = first_row; row < first_row + rows; ++row) {
      for (int64_t b = first_column; b < end_column;) {
        // With first column 0, 130 columns and chunks of 56 the bounds are 56, 112 and 168.
        // Passing the end is harmless as no tiles lie there. The sum is made in 64 bits and capped
        // because the bound variable has 32.
        b = std::min<int64_t>(b + chunk, std::numeric_limits<int32_t>::max());
        bound = static_cast<int32_t>(b);
        // Each chunk commits, which keeps transactions small. After a failure the earlier chunks
        // stay deleted, and a repeated call finds nothing in them and goes on.
        if (S_run(&g.sda, true) != 0) {
          TQS_print_debug(stderr, "S_delete_tiles OCI Error (%d)\n", last_ora(session));
          return TQ_DBMS_ERROR;
        }
      }
    }
  }
  return TQ_SUCCESS;
}

// DELETE FROM table WHERE rasterband_id = :id (or raster_id), without commit.
int S_delete_rows(DB_SESSION* session, const std::string& table, const char* column,
                  int32_t id) {
  const std::string sql = format("DELETE FROM %s WHERE %s = :id", table.c_str(), column);
  SdaGuard g(session);
  g.sda.bind_slots = 1;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (db_sda_bind_by_name(&g.sda, ":id", &id, 4, SQLT_INT, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  // Left uncommitted so that the caller can join several of these deletes into one transaction.
  return S_run(&g.sda, false);
}

int S_delete_failure(DB_SESSION* session, const char* message) {
  const int rc = statement_failure(session, message);
  if (rc == TQ_DBMS_ERROR) {
    // The rollback could replace the session's error, so the original cause is saved and put back.
    // Results other than TQ_DBMS_ERROR are returned without a rollback here.
    const TQ_ERROR kept = session->xerr;
    db_rollback(session);
    session->xerr = kept;
  }
  return rc;
}

// Works from the outside in: visible tiles, saved tiles, auxiliary rows, then the band row. The
// tiles are committed in chunks, but the band row goes last, so after a failure the band can still
// be found and the delete repeated.
int S_def_delete(DB_SESSION* session, const TQ_RASBANDINFO& band) {
  if (int rc = delete_band_tiles(session, band); rc != 0) {
    const TQ_ERROR kept = session->xerr;
    db_rollback(session);
    session->xerr = kept;
    return rc;
  }
  // Saved tiles of the band would come back under a reused band id.
  if (int rc = S_delete_levels(session, band, -band.band_id, 0, false); rc != 0) {
    const TQ_ERROR kept = session->xerr;
    db_rollback(session);
    session->xerr = kept;
    return rc;
  }
  const int32_t column_id = band.raster_column_id;
  // Neither delete commits, and the second does not run if the first fails. The commit below makes
  // both final together, so no band row is left without its auxiliary rows or the reverse.
  if (S_delete_rows(session, aux_table(session, column_id), "rasterband_id", band.band_id) != 0 ||
      S_delete_rows(session, bnd_table(session, column_id), "rasterband_id", band.band_id) != 0)
    return S_delete_failure(session, "DB_rasterband_def_delete Execute error");
  if (db_raster_commit(session) != 0) {
    db_set_dbms_error(session, db_get_oci_error(session));
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Level-0 tiles in a window.
int S_delete_window(DB_SESSION* session, const TQ_RASBANDINFO& band, const int32_t* window,
                    int with_saved, int keep_current) {
  // The two flags give four cases. Neither set: delete the visible tiles. Both set: delete the
  // saved ones. Only with_saved: delete the visible tiles and put the saved ones in their place.
  // Only keep_current: nothing to do.
  if (with_saved == 0 && keep_current != 0) return TQ_SUCCESS;
  // The window holds first column, first row, last column and last row as tile numbers, with both
  // ends included.
  const int32_t c0 = window[0], r0 = window[1], c1 = window[2], r1 = window[3];
  if (c0 > c1 || r0 > r1) return TQ_INVALID_ARGUMENT;
  TileGrid grid;
  // Only the check is of use here: a band with impossible sizes is refused before anything is
  // deleted. The window already has the numbers stored in the rows.
  if (int rc = band_tile_grid(band, &grid); rc != 0) return rc;
  const int32_t column_id = band.raster_column_id;
  const std::string blk = blk_table(session, column_id);
  const bool tile_by_tile = with_saved != 0 && keep_current == 0;
  // The tile-by-tile form names its one column; the chunked form a column range.
  const std::string sql = format(
      "DELETE /*+ INDEX (%s %s) */ FROM %s WHERE  rasterband_id = :rasterband_id        AND "
      "rrd_factor = 0        AND row_nbr = :row_nbr        AND col_nbr %s :col_nbr%s",
      blk.c_str(), blk_index(column_id).c_str(), blk.c_str(), tile_by_tile ? "=" : "<=",
      tile_by_tile ? "" : format("        AND col_nbr >= %d", c0).c_str());
  SdaGuard g(session);
  g.sda.bind_slots = 3;
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  // Negative, meaning the saved tiles, only when the current ones are to be kept; otherwise the
  // visible tiles are deleted.
  int32_t id = with_saved != 0 && keep_current != 0 ? -band.band_id : band.band_id;
  int32_t row = 0, bound = 0;
  if (db_sda_bind_by_name(&g.sda, ":rasterband_id", &id, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":row_nbr", &row, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&g.sda, ":col_nbr", &bound, 4, SQLT_INT, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  const int32_t chunk = delete_chunk(band);
  const auto fail = [&] {
    TQS_print_debug(stderr, "DB_rasterband_delete_tiles OCI Error (%d)\n", last_ora(session));
    return TQ_DBMS_ERROR;
  };
  if (!tile_by_tile) {
    for (row = r0; row <= r1; ++row) {
      // Starting one before the window makes the first chunk exactly full. For columns 10 to 100
      // and chunks of 56 the bounds are 65 and 100. The text's fixed lower bound keeps tiles left
      // of the window out of reach.
      int64_t b = static_cast<int64_t>(c0) - 1;
      do {
        b = std::min<int64_t>(b + chunk, c1);
        bound = static_cast<int32_t>(b);
        if (S_run(&g.sda, true) != 0) return fail();
      } while (b < c1);
    }
    return TQ_SUCCESS;
  }
  int32_t count = 0;
  bool committed = false;
  for (row = r0; row <= r1; ++row) {
    // A 64-bit counter, so the loop still ends when c1 is the largest 32-bit number.
    for (int64_t c = c0; c <= c1; ++c) {
      bound = static_cast<int32_t>(c);
      // One statement removes one tile, so the count is of tiles and a commit follows each full
      // chunk.
      committed = ++count >= chunk;
      if (S_run(&g.sda, committed) != 0) return fail();
      if (committed) count = 0;
    }
  }
  // Commits the remainder, so the visible tiles are gone for good before the saved ones are shown.
  if (!committed && db_raster_commit(session) != 0) {
    db_set_dbms_error(session, db_get_oci_error(session));
    return TQ_DBMS_ERROR;
  }
  // Must follow the deletes: shown any earlier, a saved tile would share band, level, row and
  // column with the visible tile it replaces. The window's limits are integers written into the
  // text; only the two ids are bound.
  const std::string restore = format(
      "UPDATE %s SET    rasterband_id = :visible_id WHERE  rasterband_id = :saved_id "
      "       AND rrd_factor = 0        AND row_nbr >= %d AND row_nbr <= %d        AND col_nbr "
      ">= %d AND col_nbr <= %d",
      blk.c_str(), r0, r1, c0, c1);
  SdaGuard u(session);
  u.sda.bind_slots = 2;
  if (int rc = db_sda_prepare_stmt(&u.sda, restore.c_str()); rc != 0) return rc;
  int32_t visible = band.band_id;
  int32_t saved = -band.band_id;
  if (db_sda_bind_by_name(&u.sda, ":visible_id", &visible, 4, SQLT_INT, nullptr, nullptr) != 0 ||
      db_sda_bind_by_name(&u.sda, ":saved_id", &saved, 4, SQLT_INT, nullptr, nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&u.sda));
    return TQ_DBMS_ERROR;
  }
  // One statement with its own commit, so the window's saved tiles become visible together or not
  // at all.
  if (S_run(&u.sda, true) != 0) {
    TQS_print_debug(stderr, "SQL Stmt: <%s>\n", restore.c_str());
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}


}  // namespace

namespace vek::db::raster {

// Removes the visible tiles of all levels from 0 up, passing over level 1 where the band skips it.
// Saved tiles under the negative id remain; S_def_delete removes them separately.
int delete_band_tiles(DB_SESSION* session, const TQ_RASBANDINFO& band) {
  return S_delete_levels(session, band, band.band_id, 0, true);
}

}  // namespace vek::db::raster

void db_rasterband_listing_free(DB_SESSION* session) {
  if (session == nullptr) return;
  // Deleting null is harmless, and the slot is cleared afterwards, so the function can be called
  // at any time and more than once.
  delete S_listing(session);
  S_listing(session) = nullptr;
}

extern "C" {

int DB_rasterband_def_insert(DB_SESSION* session, const TQ_RASBANDINFO* band) {
  return entry(session, band != nullptr, true, [&] { return S_write_band(session, *band, true); });
}

int DB_rasterband_def_update(DB_SESSION* session, const TQ_RASBANDINFO* band) {
  return entry(session, band != nullptr, true,
                 [&] { return S_write_band(session, *band, false); });
}

int DB_rasterband_def_delete(DB_SESSION* session, const TQ_RASBANDINFO* band) {
  return entry(session, band != nullptr, true, [&] { return S_def_delete(session, *band); });
}

int DB_rasterband_get_info_by_id(DB_SESSION* session, DB_STREAM* stream, int32_t rastercolumn_id,
                                 int32_t rasterband_id, TQ_RASBANDINFO* band) {
  // Done before the arguments are checked, so an error left by the stream's earlier use cannot
  // later be copied to the session as if it were new.
  if (stream != nullptr) std::memset(&stream->xerr, 0, sizeof stream->xerr);
  return entry(session, band != nullptr, true, [&] {
    return S_get_info(session, stream, rastercolumn_id, rasterband_id, band);
  });
}

int DB_rasterband_first(DB_SESSION* session, int32_t rastercolumn_id, int32_t raster_id,
                        TQ_RASBANDINFO* band) {
  return entry(session, band != nullptr, true,
                 [&] { return S_first(session, rastercolumn_id, raster_id, band); });
}

int DB_rasterband_next(DB_SESSION* session, int32_t rastercolumn_id, TQ_RASBANDINFO* band) {
  return entry(session, band != nullptr, false,
                 [&] { return S_next(session, rastercolumn_id, band); });
}

// Gives 0 for a table without bands, because MAX then yields a null that select_number turns into
// 0.
int DB_rasterband_get_max_id(DB_SESSION* session, int32_t rastercolumn_id, int32_t* max_id) {
  return entry(session, max_id != nullptr, true, [&] {
    const int rc = select_number(
        session, "SELECT MAX(rasterband_id) FROM " + bnd_table(session, rastercolumn_id), max_id);
    if (rc != 0)
      TQS_print_debug(stderr, "DB_rasterband_get_max_id(%d) OCI Exec/Fet Error(%d)\n",
                      rastercolumn_id, last_ora(session));
    return rc;
  });
}

int DB_rasterband_get_count(DB_SESSION* session, int32_t rastercolumn_id, int32_t raster_id,
                            int32_t* count) {
  return entry(session, count != nullptr, true, [&] {
    std::string sql = "SELECT count(rasterband_id) FROM " + bnd_table(session, rastercolumn_id);
    // Only a positive raster id narrows the count; 0 or a negative id counts the bands of the
    // whole column.
    if (raster_id > 0) sql += format(" WHERE raster_id = %d", raster_id);
    return select_number(session, sql, count);
  });
}

// Hides the pyramid by moving it to the negative band id, where DB_rasterband_restore_pyramid
// finds it again.
int DB_rasterband_save_pyramid(DB_SESSION* session, const TQ_RASBANDINFO* band) {
  return entry(session, band != nullptr, false,
                 [&] { return S_pyramid_set_visible(session, *band, true); });
}

int DB_rasterband_restore_pyramid(DB_SESSION* session, const TQ_RASBANDINFO* band) {
  return entry(session, band != nullptr, false,
                 [&] { return S_pyramid_set_visible(session, *band, false); });
}

int DB_rasterband_delete_pyramid(DB_SESSION* session, const TQ_RASBANDINFO* band, int current) {
  return entry(session, band != nullptr, false, [&] {
    // Starts at level 1, so the full-resolution tiles are not touched. A non-zero current deletes
    // the visible pyramid, zero the saved one.
    return S_delete_levels(session, *band, current != 0 ? band->band_id : -band->band_id, 1,
                           true);
  });
}

// The window must point to four integers, and its tiles are taken from level 0 only; pyramid tiles
// over the same area stay as they are.
int DB_rasterband_delete_tiles(DB_SESSION* session, const TQ_RASBANDINFO* band,
                               const int32_t* window, int with_saved, int keep_current) {
  return entry(session, band != nullptr && window != nullptr, false, [&] {
    return S_delete_window(session, *band, window, with_saved, keep_current);
  });
}

}  // extern "C"

// What the raster storage files share inside the database layer: the catalogue reads other
// subsystems call, the session user's privileges on a raster column, the tile grid of a band
// and the statement helpers of the raster files.
#pragma once

#include <cstdint>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "vek/db_raster.h"
#include "vek/tq_rasinfo.h"
#include "vek/vek_codes.h"

struct DB_STREAM;

// Inside a user transaction (a client's, or the one a raster load runs in) the raster writes
// leave the commit to whoever ends the transaction; outside one they commit as they go.
inline int db_raster_exec_mode(const DB_SESSION* session) {
  return session->user_transaction != 0 ? DB_EXEC_NORMAL : DB_EXEC_COMMIT;
}
inline int db_raster_commit(DB_SESSION* session) {
  return session->user_transaction != 0 ? 0 : db_commit(session);
}

// The privilege bits of user on the raster column (owner, table_name, raster_column_id read):
// 30 for its owner, else the AND of the user's bits on the user table and on its block table;
// -25 without SELECT; a code of DB_table_get_permissions.
int db_rastercolumn_get_permissions(DB_SESSION* session, const char* user,
                                    const TQ_RASCOLINFO* info);
// The same into info->privileges: 0, or -25 without SELECT (the bits set all the same).
int db_rastercolumn_set_privileges(DB_SESSION* session, const char* user, TQ_RASCOLINFO* info);

// Frees the session's raster-column and band listings (null-safe; called at session close).
void db_raster_listings_free(DB_SESSION* session);
// The band listing alone (raster_band.cpp).
void db_rasterband_listing_free(DB_SESSION* session);

namespace vek::db::raster {

inline constexpr int32_t kSelect = 2, kUpdate = 4, kInsert = 8, kDelete = 16;
inline constexpr int32_t kMultiversioned = 8;  // registration object flag

// The tile grid of a band: the position (px, py) of its first pixel inside its first tile,
// that tile's column and row (tx, ty), and the level-0 size in pixels counted from the tile
// edge.
struct TileGrid {
  int32_t px = 0, py = 0, tx = 0, ty = 0;
  int64_t width0 = 0, height0 = 0;
  int32_t tile_width = 0, tile_height = 0;
};

// The band's grid; -66 for a band without one (a tile size of 0 or less, a size below 1, or
// a width or height of 1 where the extent needs a cell size).
int band_tile_grid(const TQ_RASBANDINFO& band, TileGrid* grid);
// Pixel size of a level (level 0 as given, each further level (n + 1) / 2).
int64_t level_size(int64_t size0, int32_t level);
// Tiles across and down at a level.
int32_t level_columns(const TileGrid& grid, int32_t level);
int32_t level_rows(const TileGrid& grid, int32_t level);
// The maximum pyramid level of the band's flags.
inline int32_t max_level(const TQ_RASBANDINFO& band) {
  return static_cast<int32_t>(static_cast<uint32_t>(band.band_flags) >> 16);
}
// Bytes of one tile (pixels and a mask bit per pixel) and the tiles of one 1 MiB delete
// chunk (at least 1).
int64_t tile_bytes(const TQ_RASBANDINFO& band);
int32_t delete_chunk(const TQ_RASBANDINFO& band);

// The band's tiles of every level with the visible id, committed chunk by chunk. 0; -66;
// -51.
int delete_band_tiles(DB_SESSION* session, const TQ_RASBANDINFO& band);

// The failure of a statement that ran through db_sda_execute: prints text with the Oracle
// number, and returns -69 for a lost connection (the record's code then -69), else -51.
int statement_failure(DB_SESSION* session, const char* text);
// The Oracle number the session's record holds after a failed statement.
int32_t last_ora(const DB_SESSION* session);

// An exported call's frame: -65 for a null session or a missing argument, the session's
// error record cleared when clear is set, exceptions stopped.
template <typename Body>
int entry(DB_SESSION* session, bool arguments, bool clear, Body&& body) {
  if (session == nullptr || !arguments) return TQ_NULL_ARGUMENT;
  if (clear) db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, std::forward<Body>(body));
}

// The number of a one-row MAX or COUNT query into *out (NULL or no row: 0), as an unsigned
// 32-bit value. 0; -37 for a missing table; -51 (the error stored); the prepare's code.
int select_number(DB_SESSION* session, const std::string& sql, int32_t* out);

// One of the column's object names (db_ras_table_name and its siblings) as a string.
std::string ras_table(DB_SESSION* session, int32_t id);
std::string bnd_table(DB_SESSION* session, int32_t id);
std::string aux_table(DB_SESSION* session, int32_t id);
std::string blk_table(DB_SESSION* session, int32_t id);
std::string blk_index(int32_t id);

}  // namespace vek::db::raster

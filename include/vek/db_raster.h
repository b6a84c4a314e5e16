/* Raster storage in the database: the raster-column catalogue (RASTER_COLUMNS), each column's
 * raster, band, auxiliary and block tables with their index, trigger and views, band rows and
 * their tiles and pyramid levels, band masks, statistics and colour maps, and raster rows.
 * Every call takes the host's session first and returns 0 or a negative product code (a few
 * DDL calls return a positive Oracle number, as their comments say); the details of a DBMS
 * failure are left in the session's error record. Records belong to the caller. Where a call
 * commits, it does so outside a user transaction only: inside one (a client's, or the one a
 * raster load runs in) the commit is left to whoever ends the transaction. */
#ifndef VEK_DB_RASTER_H
#define VEK_DB_RASTER_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tqs_raster.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

struct DB_STREAM;

/* ---- Catalogue ---- */

/* Checks a planned raster column: an empty owner becomes the session user (in the record);
 * -96 another user's table; -193 column named like its table; 0 when the column is missing;
 * -114 not INTEGER; -26 NOT NULL; -37 no such table; -66 a name that is no identifier. */
VEK_EXPORT int DB_rastercolumn_verify_table(DB_SESSION* session, TQ_RASCOLINFO* column);
/* Adds the INTEGER column (an existing empty one is kept) and, unless the registration says
 * multiversioned (object flag 8), the integrity trigger. registration may be null. -193 when
 * the column holds values; -25; -51; the trigger's result. Never commits. */
VEK_EXPORT int DB_rastercolumn_alter_user_table(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                                const TQ_REGINFO* registration);
/* GRANT (grant 1) or REVOKE SELECT on owner.table to the product schema, committed. 0; -37;
 * -51. */
VEK_EXPORT int DB_rastercolumn_grant_vek_privileges(DB_SESSION* session,
                                                    const TQ_RASCOLINFO* column, int grant);
/* RASTER_COLUMNS rows through vek.rastercolumns_util; nothing is committed. The insert stores
 * database_name NULL, cdate now and the srid found (or made) for the record's coordinate
 * reference. 0, a package code (raised -20001..-20998 as code + 20000) or -51. */
VEK_EXPORT int DB_sp_rastercolumn_def_insert(DB_SESSION* session, const TQ_RASCOLINFO* column);
VEK_EXPORT int DB_sp_rastercolumn_def_delete(DB_SESSION* session, int32_t rastercolumn_id);
VEK_EXPORT int DB_sp_rastercolumn_def_update(DB_SESSION* session, const TQ_RASCOLINFO* column);
VEK_EXPORT int DB_sp_rastercolumn_def_rename(DB_SESSION* session, int32_t rastercolumn_id,
                                             const char* new_table_name);
/* One catalogue row into info (the tag kept, privileges set for the session user). The
 * coordinate reference goes into the COORDREF info points at (with its 1024-byte text); the
 * pointer becomes null when the column has none or info had none. stream may be null (else
 * failures also reach its error record). 0; -226 no such column; -247 two raster columns
 * and none named (the first copied); -25 the user may not read it (info filled); -65; -51. */
VEK_EXPORT int DB_rastercolumn_get_info_by_id(DB_SESSION* session, struct DB_STREAM* stream,
                                              int32_t rastercolumn_id, TQ_RASCOLINFO* info);
VEK_EXPORT int DB_rastercolumn_get_info_by_name(DB_SESSION* session, struct DB_STREAM* stream,
                                                const char* table, const char* column,
                                                const char* default_owner, TQ_RASCOLINFO* info);
/* The session's listing of every raster column by id: 0 per row, -25 for a row the user may
 * not read (the listing goes on), -4 at the end; -51. first restarts it. */
VEK_EXPORT int DB_rastercolumn_first(DB_SESSION* session, TQ_RASCOLINFO* info);
VEK_EXPORT int DB_rastercolumn_next(DB_SESSION* session, TQ_RASCOLINFO* info);
/* Ids of the view raster columns over base_id in a new malloc'd array (null and count 0 when
 * there is none; the caller frees it). 0; -12; -51. */
VEK_EXPORT int DB_view_rastercolumn_get_ids(DB_SESSION* session, int32_t base_id, int32_t* count,
                                            int32_t** ids);

/* ---- The column's tables ---- */

/* VEK_RAS_<n>, VEK_BND_<n>, VEK_AUX_<n>, VEK_BLK_<n> and (unless in load mode) the unique
 * block index in the column owner's schema, storage from the column's keyword, and the
 * grants of user_table repeated on them. Nothing is left behind on failure. 0; -313; a
 * positive Oracle number when the raster table fails; -51; the grant copy's code. */
VEK_EXPORT int DB_rastercolumn_create_tables(DB_SESSION* session, int32_t rastercolumn_id,
                                             const char* user_table);
/* Locks all four NOWAIT (-225 when another session holds one), then drops them; a missing
 * table is no failure. */
VEK_EXPORT int DB_rastercolumn_drop_tables(DB_SESSION* session, int32_t rastercolumn_id);
/* Empties the four tables and the raster column, recreates the trigger, commits. */
VEK_EXPORT int DB_rastercolumn_truncate_tables(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                               const TQ_REGINFO* registration);
/* UPDATE owner.table SET column = NULL (and the adds table of a multiversioned one),
 * committed. 0; -25; -37; -51. */
VEK_EXPORT int DB_rastercolumn_set_null(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                        const TQ_REGINFO* registration);
/* The trigger RASTER_LAYER_<n> in the owner's schema: a new raster id must exist in the raster
 * table; clearing or deleting a reference marks the raster row; changing one raster id into
 * another is refused (both refusals raise -20015). A missing trigger drops as success. */
VEK_EXPORT int DB_rastercolumn_create_user_trigger(DB_SESSION* session,
                                                   const TQ_RASCOLINFO* column);
VEK_EXPORT int DB_rastercolumn_drop_user_trigger(DB_SESSION* session, int32_t rastercolumn_id);
/* Privilege bits 2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE on the user table and the raster
 * tables (SELECT with UPDATE or INSERT; INSERT and DELETE on the raster tables with UPDATE).
 * 0 or the first failing call's code. */
VEK_EXPORT int DB_rastercolumn_grant_access(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                            int32_t privileges, int32_t grant_option,
                                            const char* grantee);
VEK_EXPORT int DB_rastercolumn_revoke_access(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                             int32_t privileges, const char* grantee);
/* on: the trigger disabled and the block index dropped; off: the trigger enabled and the
 * index rebuilt from the keyword. The catalogue's mask is the caller's to change. */
VEK_EXPORT int DB_rastercolumn_set_load_mode(DB_SESSION* session, const TQ_RASCOLINFO* column,
                                             const TQ_REGINFO* registration, int on);
/* Views VEK_RAS/BND/BLK_<view_id> over the base column's tables, with user_table's grants.
 * 0; a positive Oracle number; a grant copy's code. */
VEK_EXPORT int DB_rastercolumn_create_views(DB_SESSION* session, int32_t view_id,
                                            const char* user_table, int32_t base_id);
VEK_EXPORT int DB_rastercolumn_drop_views(DB_SESSION* session, int32_t view_id);

/* ---- Bands, tiles and pyramids ---- */

/* Band rows of VEK_BND_<n> (n = the record's raster column id); dates are the current time.
 * Both commit. 0; -232 (insert) / -258 (update) a taken id or band number; -69; -51. */
VEK_EXPORT int DB_rasterband_def_insert(DB_SESSION* session, const TQ_RASBANDINFO* band);
VEK_EXPORT int DB_rasterband_def_update(DB_SESSION* session, const TQ_RASBANDINFO* band);
/* Deletes the band's tiles of every level (committed chunk by chunk), then its auxiliary
 * objects and its row (committed). A rerun after a failure goes on where it stopped. -66 for a
 * band without a tile grid; -69; -51. */
VEK_EXPORT int DB_rasterband_def_delete(DB_SESSION* session, const TQ_RASBANDINFO* band);
/* stream may be null. 0; -233 no such band (rastercolumn_id still set); -51. */
VEK_EXPORT int DB_rasterband_get_info_by_id(DB_SESSION* session, struct DB_STREAM* stream,
                                            int32_t rastercolumn_id, int32_t rasterband_id,
                                            TQ_RASBANDINFO* band);
/* The session's band listing (raster_id 0: every band of the column) by band id. 0; -4. */
VEK_EXPORT int DB_rasterband_first(DB_SESSION* session, int32_t rastercolumn_id, int32_t raster_id,
                                   TQ_RASBANDINFO* band);
VEK_EXPORT int DB_rasterband_next(DB_SESSION* session, int32_t rastercolumn_id,
                                  TQ_RASBANDINFO* band);
VEK_EXPORT int DB_rasterband_get_max_id(DB_SESSION* session, int32_t rastercolumn_id,
                                        int32_t* max_id);
VEK_EXPORT int DB_rasterband_get_count(DB_SESSION* session, int32_t rastercolumn_id,
                                       int32_t raster_id, int32_t* count);
/* Hide (negate the band id of) or show again the tiles of pyramid levels 1 (2 when level 1 is
 * skipped) and up, committed every 200 tiles; a rerun finishes what a failure left. */
VEK_EXPORT int DB_rasterband_save_pyramid(DB_SESSION* session, const TQ_RASBANDINFO* band);
VEK_EXPORT int DB_rasterband_restore_pyramid(DB_SESSION* session, const TQ_RASBANDINFO* band);
/* Deletes the pyramid tiles of levels 1 (or 2) and up: the visible ones (current non-zero) or
 * the saved ones. */
VEK_EXPORT int DB_rasterband_delete_pyramid(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                            int current);
/* Level-0 tiles in the inclusive window {first column, first row, last column, last row}:
 * (0,0) delete the visible ones, (1,1) the saved ones, (1,0) delete the visible ones and show
 * the saved ones again, (0,1) nothing. -65 without band or window; -66; -51. */
VEK_EXPORT int DB_rasterband_delete_tiles(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                          const int32_t* window, int with_saved,
                                          int keep_current);

/* Builds the band's pyramid tiles from its level-0 tiles, each level halving the one below:
 * interpolation 1 nearest, 2 bilinear, 3 bicubic, 0 the band flags' bits 0-2 (nearest when
 * they hold none); masked pixels and tiles that are not stored take no part, and a tile with
 * no pixel of the image is not written. The visible tiles of levels 1 (2 when level 1 is
 * skipped) and up are deleted first, so a rerun after a failure builds them again; the new
 * tiles are committed every 1 MiB and at the end. Called when a load of the band has ended.
 * 0; -66 no tile grid, a pixel type outside the ten, an unknown interpolation or a stored
 * tile that does not decode; -316; -51. */
VEK_EXPORT int DB_rasterband_build_pyramid(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                           int32_t interpolation);
/* Statistics of the band's level-0 pixels (minimum, maximum, mean, population standard
 * deviation, a histogram of bin_count bins, 0 meaning 256, with explicit boundaries: the
 * bin_count - 1 ascending ones given, or without them equal widths, where an integer type
 * whose values span fewer gets one bin per value). They replace band->stats (the record's;
 * the old one is freed), are stored as object 2 (committed) and the band row gets the
 * statistics flag. 0; -4 no pixel of the image is stored; -66; -316; -51. */
VEK_EXPORT int DB_rasterband_compute_stats(DB_SESSION* session, TQ_RASBANDINFO* band,
                                           int32_t bin_count, const double* boundaries);

/* ---- Band auxiliary objects ---- */

/* The band's tile mask (one bit per level-0 tile); a null bitmap deletes it. Committed.
 * 0; -12; -232; -51; a serializer code. */
VEK_EXPORT int DB_rasterband_set_bitmap_mask(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                             const TQS_RASTER_BITMAP* bitmap);
/* A new bitmap (the caller frees it) or null when the band has none, and the band's level-0
 * tile columns and rows. 0; -304 the stored mask does not fit the tile grid; -12; -51. */
VEK_EXPORT int DB_rasterband_get_bitmap_mask(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                             TQS_RASTER_BITMAP** bitmap, int32_t* columns,
                                             int32_t* rows);
/* Serializes band->stats and stores it as object 2 (commit non-zero: committed). */
VEK_EXPORT int DB_rasterband_set_stats(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                       int commit);
/* Object type 2 (statistics) or 3 (colour map) in a new malloc'd buffer the caller frees;
 * the length is at least 4164 (type 2) or 4116 (type 3), the object's own length when
 * longer. 0; -66; -65; -12; -51 (also when there is none, with 1403). */
VEK_EXPORT int DB_rasterband_get_serialized_object(DB_SESSION* session, int32_t rastercolumn_id,
                                                   int32_t rasterband_id, int32_t type,
                                                   void** object, int32_t* length);
VEK_EXPORT int DB_rasterband_set_serialized_object(DB_SESSION* session, int32_t rastercolumn_id,
                                                   int32_t rasterband_id, int32_t type,
                                                   const void* object, int32_t length,
                                                   int commit);

/* ---- Rasters ---- */

/* Committed. 0; -234 the raster id is taken; -69; -51. */
VEK_EXPORT int DB_raster_def_insert(DB_SESSION* session, const TQ_RASTERINFO* raster);
/* Deletes the tiles of every band of the raster (committed chunk by chunk), then its bands'
 * auxiliary objects, band rows and raster row (committed). Saved tiles stay. */
VEK_EXPORT int DB_raster_def_delete(DB_SESSION* session, int32_t rastercolumn_id,
                                    int32_t raster_id);
/* 0; -235 no such raster (rastercolumn_id still set); -51. */
VEK_EXPORT int DB_raster_get_info_by_id(DB_SESSION* session, struct DB_STREAM* stream,
                                        int32_t rastercolumn_id, int32_t raster_id,
                                        TQ_RASTERINFO* raster);
VEK_EXPORT int DB_raster_get_max_id(DB_SESSION* session, int32_t rastercolumn_id,
                                    int32_t* max_id);

VEK_END_C

#endif

/* The raster client library libvekras.so: raster descriptions (band, column, raster, tile,
 * tile query constraint and raster attribute objects), the raster catalogue calls over a
 * connection of the client API library, and the tile query and fetch of a query stream.
 * Every call returns 0 or a negative result code of the client API's numbering. */
#ifndef VEKRAS_TQ_RASTER_H
#define VEKRAS_TQ_RASTER_H

#include <stdint.h>
#include <time.h>

#include "vek/tq_rasinfo.h"
#include "vek/tq_rastileinfo.h"
#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"
#include "vekapi/tq_handles.h"

/* Gives C callers one interface for describing rasters, keeping the descriptions on a server and
   reading tiles back. A description is made with its create call, filled through its setters and
   passed with a connection to the TQ_rastercolumn_, TQ_raster_ and TQ_rasterband_ calls; the calls
   that look up one description by id or name fill a record the caller supplies. Tiles take another
   path: a constraint goes to TQ_stream_query_raster_tile, and TQ_stream_get_raster_tile is then
   called until it answers -4. What a call allocates goes back through the matching free call,
   because records, lists, histograms and colour maps are laid out differently. */
VEK_BEGIN_C

/* Band info ("BnD", -243). */
VEK_EXPORT int TQ_rasbandinfo_create(TQ_RASBANDINFO** band);
/* Null is accepted. Statistics and a colour map the band still holds go with it, while the copies
   handed out by get_stats_histogram and get_colormap stay with the caller and need their own free
   calls. */
VEK_EXPORT void TQ_rasbandinfo_free(TQ_RASBANDINFO* band);
/* Both records must have been created beforehand. The target loses its earlier contents and starts
   without the source's held statistics and colour map. */
VEK_EXPORT int TQ_rasbandinfo_duplicate(const TQ_RASBANDINFO* source, TQ_RASBANDINFO* target);
VEK_EXPORT int TQ_rasbandinfo_get_id(const TQ_RASBANDINFO* band, int* id);
VEK_EXPORT int TQ_rasbandinfo_get_band_number(const TQ_RASBANDINFO* band, int* number);
/* Band numbers count from 1, so 0 and negative values are refused with -66 and the old number
   stays. */
VEK_EXPORT int TQ_rasbandinfo_set_band_number(TQ_RASBANDINFO* band, int number);
/* A band outside a raster has raster id 0: the 0 is written to *raster_id and the call still
   returns a non-zero code, so a caller has to tell this answer apart from a bad handle. */
VEK_EXPORT int TQ_rasbandinfo_get_raster_id(const TQ_RASBANDINFO* band, int* raster_id);
VEK_EXPORT int TQ_rasbandinfo_get_rascol_id(const TQ_RASBANDINFO* band, int* rascol_id);
VEK_EXPORT int TQ_rasbandinfo_set_rascol_id(TQ_RASBANDINFO* band, int rascol_id);
VEK_EXPORT int TQ_rasbandinfo_get_pixel_type(const TQ_RASBANDINFO* band, int* type);
/* Takes one of ten codes (8, 32, 64, 65, 128, 129, 256, 257, 258, 512) and refuses the rest with
   -66. The compression type set earlier survives the change. */
VEK_EXPORT int TQ_rasbandinfo_set_pixel_type(TQ_RASBANDINFO* band, int type);
VEK_EXPORT int TQ_rasbandinfo_get_compression_type(const TQ_RASBANDINFO* band, int* type);
/* Just 0 and 1 are taken. The pixel type shares the same field and is left alone, so the two
   setters may be called in either order. */
VEK_EXPORT int TQ_rasbandinfo_set_compression_type(TQ_RASBANDINFO* band, int type);
VEK_EXPORT int TQ_rasbandinfo_get_tile_size(const TQ_RASBANDINFO* band, int* width, int* height);
VEK_EXPORT int TQ_rasbandinfo_set_tile_size(TQ_RASBANDINFO* band, int width, int height);
VEK_EXPORT int TQ_rasbandinfo_get_band_size(const TQ_RASBANDINFO* band, int* width, int* height);
/* Both sizes must be at least 1. The extent is read as running between the centres of the outer
   pixels, so 101 columns over 1000 units make cells 10 wide. */
VEK_EXPORT int TQ_rasbandinfo_set_band_size(TQ_RASBANDINFO* band, int width, int height);
VEK_EXPORT int TQ_rasbandinfo_get_extent(const TQ_RASBANDINFO* band, TQ_ENVELOPE* extent);
/* The envelope is copied without a look at its values, so an empty one is stored too;
   get_tile_origin then returns an error in place of an origin. */
VEK_EXPORT int TQ_rasbandinfo_set_extent(TQ_RASBANDINFO* band, const TQ_ENVELOPE* extent);
/* Derived on each call from the extent, band size and tile size together with the band's stored
   grid origin, so a change to one of these changes the answer. */
VEK_EXPORT int TQ_rasbandinfo_get_tile_origin(const TQ_RASBANDINFO* band, double* x, double* y);
/* selector 1 creation, 2 modification. */
VEK_EXPORT int TQ_rasbandinfo_get_time(const TQ_RASBANDINFO* band, int selector, struct tm* time);
VEK_EXPORT int TQ_rasbandinfo_get_max_level(const TQ_RASBANDINFO* band, int* level, int* skip);
/* level may run from 0 to 65535. Any non-zero skip counts as set, and get_max_level gives it back
   as 1. */
VEK_EXPORT int TQ_rasbandinfo_set_max_level(TQ_RASBANDINFO* band, int level, int skip);
/* name: room for 64 bytes. */
VEK_EXPORT int TQ_rasbandinfo_get_band_name(const TQ_RASBANDINFO* band, char* name);
/* Takes 1 to 63 bytes. Unlike the descriptions further down, an empty name is refused, and a
   longer one is rejected whole rather than cut short. */
VEK_EXPORT int TQ_rasbandinfo_set_band_name(TQ_RASBANDINFO* band, const char* name);
/* Answers 1 or 0 and never a result code; a handle that fails the tag check also gives 0. The
   answer comes from the band's flags, with no request to the server. */
VEK_EXPORT int TQ_rasbandinfo_has_stats(const TQ_RASBANDINFO* band);
VEK_EXPORT int TQ_rasbandinfo_has_colormap(const TQ_RASBANDINFO* band);
/* The statistics getters fetch the band's statistics from its server on first use. */
VEK_EXPORT int TQ_rasbandinfo_get_stats_min(TQ_RASBANDINFO* band, double* value);
/* Needs a band with a connection. One fresh from create has none and is answered with an error,
   even after set_bin_function has given it statistics. */
VEK_EXPORT int TQ_rasbandinfo_get_stats_max(TQ_RASBANDINFO* band, double* value);
VEK_EXPORT int TQ_rasbandinfo_get_stats_mean(TQ_RASBANDINFO* band, double* value);
VEK_EXPORT int TQ_rasbandinfo_get_stats_stddev(TQ_RASBANDINFO* band, double* value);
/* histogram: a new block of count doubles, followed by the count - 1 bin boundaries
 * (*boundaries points at them) for bin function 5; released with free_stats_histogram. */
VEK_EXPORT int TQ_rasbandinfo_get_stats_histogram(TQ_RASBANDINFO* band, int* bin_function,
                                                  int* bin_count, double** boundaries,
                                                  double** histogram);
/* Takes the histogram pointer alone. The boundaries lie in the same block and must not be freed on
   their own; the band is not read, so it may already be gone. */
VEK_EXPORT void TQ_rasbandinfo_free_stats_histogram(TQ_RASBANDINFO* band, double* histogram);
/* Function 0 drops the statistics. 1 and 2 need count 0 and null boundaries, 5 needs a count of at
   least 2 with count - 1 boundaries, and any other function needs a count of at least 2 with null
   boundaries. For function 5 and 4 bins, pass 3 boundaries. */
VEK_EXPORT int TQ_rasbandinfo_set_bin_function(TQ_RASBANDINFO* band, int function, int count,
                                               const double* boundaries);
/* entries: a new copy, released with free_colormap. */
VEK_EXPORT int TQ_rasbandinfo_get_colormap(TQ_RASBANDINFO* band, int* model, int* entry_size,
                                           int* count, void** entries);
/* Model 0 drops the colour map and ignores the other arguments. Otherwise entries holds count
   entries of 4 components for model 2 and 3 for other models, each component 2 bytes wide for
   entry_size 1 and 1 byte otherwise: 256 entries at model 2 and entry_size 0 take 1024 bytes. */
VEK_EXPORT int TQ_rasbandinfo_set_colormap(TQ_RASBANDINFO* band, int model, int entry_size,
                                           int count, const void* entries);
VEK_EXPORT void TQ_rasbandinfo_free_colormap(void* entries);

/* Raster column info ("RaS", -244). */
VEK_EXPORT int TQ_rascolinfo_create(TQ_RASCOLINFO** column);
/* Null is accepted; the column's own copy of its coordinate reference is released too. */
VEK_EXPORT void TQ_rascolinfo_free(TQ_RASCOLINFO* column);
VEK_EXPORT int TQ_rascolinfo_get_id(const TQ_RASCOLINFO* column, int* id);
VEK_EXPORT int TQ_rascolinfo_get_access(const TQ_RASCOLINFO* column, int* privileges);
VEK_EXPORT int TQ_rascolinfo_get_minimum_id(const TQ_RASCOLINFO* column, int* id);
/* Every value but 0 is accepted, negative ones included; a new column starts at 1. */
VEK_EXPORT int TQ_rascolinfo_set_minimum_id(TQ_RASCOLINFO* column, int id);
VEK_EXPORT int TQ_rascolinfo_get_creation_date(const TQ_RASCOLINFO* column, struct tm* date);
VEK_EXPORT int TQ_rascolinfo_get_description(const TQ_RASCOLINFO* column, char* text);
/* At most 63 bytes; an empty text is allowed and clears the description. */
VEK_EXPORT int TQ_rascolinfo_set_description(TQ_RASCOLINFO* column, const char* text);
VEK_EXPORT int TQ_rascolinfo_get_creation_keyword(const TQ_RASCOLINFO* column, char* keyword);
VEK_EXPORT int TQ_rascolinfo_set_creation_keyword(TQ_RASCOLINFO* column, const char* keyword);
/* Neither buffer's size is passed. table receives the database, owner and table names joined by
   separators, so it has to be larger than a bare table name needs. */
VEK_EXPORT int TQ_rascolinfo_get_raster_column(const TQ_RASCOLINFO* column, char* table,
                                               char* name);
/* table takes 1 to 159 bytes and name 1 to 31; if either is out of range, neither is stored. */
VEK_EXPORT int TQ_rascolinfo_set_raster_column(TQ_RASCOLINFO* column, const char* table,
                                               const char* name);
/* coordref must be a live object the caller has made. It is filled with a copy, so it stays the
   caller's to release. */
VEK_EXPORT int TQ_rascolinfo_get_coordref(const TQ_RASCOLINFO* column, COORDREF* coordref);
/* A null coordref removes the column's reference. Otherwise the column duplicates the object into
   one of its own and the caller keeps the original. */
VEK_EXPORT int TQ_rascolinfo_set_coordref(TQ_RASCOLINFO* column, const COORDREF* coordref);
VEK_EXPORT int TQ_rascolinfo_is_in_load_mode(const TQ_RASCOLINFO* column);
VEK_EXPORT int TQ_rascolinfo_set_load_mode(TQ_RASCOLINFO* column, int mode);
VEK_EXPORT int TQ_rascolinfo_has_stvtype(const TQ_RASCOLINFO* column);
/* type receives a single byte, not a terminated string, so one char of room is enough. */
VEK_EXPORT int TQ_rascolinfo_get_stvtype(const TQ_RASCOLINFO* column, char* type);
VEK_EXPORT int TQ_rascolinfo_set_stvtype(TQ_RASCOLINFO* column, int type);

/* Raster info ("RaT", -245). */
VEK_EXPORT int TQ_rasterinfo_create(TQ_RASTERINFO** raster);
VEK_EXPORT void TQ_rasterinfo_free(TQ_RASTERINFO* raster);
VEK_EXPORT int TQ_rasterinfo_duplicate(const TQ_RASTERINFO* source, TQ_RASTERINFO* target);
VEK_EXPORT int TQ_rasterinfo_get_raster_id(const TQ_RASTERINFO* raster, int* id);
VEK_EXPORT int TQ_rasterinfo_get_rascol_id(const TQ_RASTERINFO* raster, int* id);
VEK_EXPORT int TQ_rasterinfo_set_rascol_id(TQ_RASTERINFO* raster, int id);
VEK_EXPORT int TQ_rasterinfo_get_description(const TQ_RASTERINFO* raster, char* text);
VEK_EXPORT int TQ_rasterinfo_set_description(TQ_RASTERINFO* raster, const char* text);

/* Tile info ("TiE", -261); never owns its pixel data. */
VEK_EXPORT int TQ_rastileinfo_create(TQ_RASTILEINFO** tile);
/* Null is accepted. The pixel buffer is left alone and has to be released by whoever supplied it. */
VEK_EXPORT void TQ_rastileinfo_free(TQ_RASTILEINFO* tile);
VEK_EXPORT int TQ_rastileinfo_get_band_id(const TQ_RASTILEINFO* tile, int* id);
VEK_EXPORT int TQ_rastileinfo_set_band_id(TQ_RASTILEINFO* tile, int id);
VEK_EXPORT int TQ_rastileinfo_get_rowcol(const TQ_RASTILEINFO* tile, int* row, int* column);
/* row comes before column here, while set_envelope below takes column before row; all are ints, so
   the compiler does not notice a swap. */
VEK_EXPORT int TQ_rastileinfo_set_rowcol(TQ_RASTILEINFO* tile, int row, int column);
VEK_EXPORT int TQ_rastileinfo_get_level(const TQ_RASTILEINFO* tile, int* level);
VEK_EXPORT int TQ_rastileinfo_set_level(TQ_RASTILEINFO* tile, int level);
/* A length of 0 means an empty tile, and *data is then null even when the tile has a buffer
   attached. */
VEK_EXPORT int TQ_rastileinfo_get_pixel_data(const TQ_RASTILEINFO* tile, void** data, int* length);
/* The pointer is stored and nothing is copied, so the buffer must live as long as the tile refers
   to it. A null pointer or a length below 1 is refused, so this call cannot detach a buffer. */
VEK_EXPORT int TQ_rastileinfo_set_pixel_data(TQ_RASTILEINFO* tile, void* data, int length);

/* Tile query constraint ("FtR", -262). */
VEK_EXPORT int TQ_rasconstraint_create(TQ_RASCONSTRAINT** constraint);
VEK_EXPORT void TQ_rasconstraint_free(TQ_RASCONSTRAINT* constraint);
/* Brings the constraint back to the state create leaves: no band list, level 0, no envelope,
   interleave 2. */
VEK_EXPORT int TQ_rasconstraint_reset(TQ_RASCONSTRAINT* constraint);
/* The numbers are copied in the given order. Each must be at least 1 and appear once; an empty
   list is refused, so going back to no list takes a reset. */
VEK_EXPORT int TQ_rasconstraint_set_bands(TQ_RASCONSTRAINT* constraint, int count,
                                          const int* band_numbers);
VEK_EXPORT int TQ_rasconstraint_set_level(TQ_RASCONSTRAINT* constraint, int level);
/* 0: the bands of a tile together; 2: band after band. */
VEK_EXPORT int TQ_rasconstraint_set_interleave(TQ_RASCONSTRAINT* constraint, int interleave);
/* The corners are tile positions counted from 0, not pixels or map units. Equal corners are
   allowed and name one tile. */
VEK_EXPORT int TQ_rasconstraint_set_envelope(TQ_RASCONSTRAINT* constraint, int min_column,
                                             int min_row, int max_column, int max_row);

/* Raster attribute ("AtR", -297): for_loading 1 describes an image to load, 0 a raster read
 * from a row (its bands fetched on first use). */
VEK_EXPORT int TQ_rasterattr_create(TQ_RASTERATTR** attr, int for_loading);
VEK_EXPORT void TQ_rasterattr_free(TQ_RASTERATTR* attr);
VEK_EXPORT int TQ_rasterattr_set_image_size(TQ_RASTERATTR* attr, int width, int height, int bands);
VEK_EXPORT int TQ_rasterattr_set_tile_size(TQ_RASTERATTR* attr, int width, int height);
VEK_EXPORT int TQ_rasterattr_set_pixel_type(TQ_RASTERATTR* attr, int type);
VEK_EXPORT int TQ_rasterattr_set_compression_type(TQ_RASTERATTR* attr, int type);
VEK_EXPORT int TQ_rasterattr_set_callback(TQ_RASTERATTR* attr, TQ_RASTER_CALLBACK callback,
                                          void* user_data);
VEK_EXPORT int TQ_rasterattr_set_extent(TQ_RASTERATTR* attr, const TQ_ENVELOPE* extent);
VEK_EXPORT int TQ_rasterattr_set_mosaic_mode(TQ_RASTERATTR* attr, int mode);
VEK_EXPORT int TQ_rasterattr_set_mask_mode(TQ_RASTERATTR* attr, int mode);
VEK_EXPORT int TQ_rasterattr_set_pyramid_info(TQ_RASTERATTR* attr, int max_level, int skip_level_1,
                                              int interpolation);
VEK_EXPORT int TQ_rasterattr_set_delete_area(TQ_RASTERATTR* attr, const TQ_ENVELOPE* area);
VEK_EXPORT int TQ_rasterattr_set_colormap(TQ_RASTERATTR* attr, int model, int entry_size,
                                          int count, const void* entries);
VEK_EXPORT int TQ_rasterattr_get_raster_id(TQ_RASTERATTR* attr, int* id);
VEK_EXPORT int TQ_rasterattr_get_rascol_id(TQ_RASTERATTR* attr, int* id);
VEK_EXPORT int TQ_rasterattr_get_raster_info(TQ_RASTERATTR* attr, TQ_RASTERINFO** raster);
VEK_EXPORT int TQ_rasterattr_get_num_bands(TQ_RASTERATTR* attr, int* count);
VEK_EXPORT int TQ_rasterattr_get_rasterband_info(TQ_RASTERATTR* attr, TQ_RASBANDINFO** band,
                                                 int index);
VEK_EXPORT int TQ_rasterattr_get_rasterband_info_list(TQ_RASTERATTR* attr, TQ_RASBANDINFO*** list,
                                                      int* count);
VEK_EXPORT int TQ_rasterattr_get_pixel_type(TQ_RASTERATTR* attr, int* type);
VEK_EXPORT int TQ_rasterattr_get_compression_type(TQ_RASTERATTR* attr, int* type);
VEK_EXPORT int TQ_rasterattr_get_image_size(TQ_RASTERATTR* attr, int* width, int* height,
                                            int* bands);
VEK_EXPORT int TQ_rasterattr_get_tile_size(TQ_RASTERATTR* attr, int* width, int* height);
VEK_EXPORT int TQ_rasterattr_get_extent(TQ_RASTERATTR* attr, TQ_ENVELOPE* extent);
VEK_EXPORT int TQ_rasterattr_get_tile_origin(TQ_RASTERATTR* attr, double* x, double* y);
VEK_EXPORT int TQ_rasterattr_get_pyramid_info(TQ_RASTERATTR* attr, int* max_level,
                                              int* skip_level_1, int* interpolation);
VEK_EXPORT int TQ_rasterattr_get_max_level(TQ_RASTERATTR* attr, int* max_level, int* skip_level_1);
VEK_EXPORT int TQ_rasterattr_get_image_size_by_level(TQ_RASTERATTR* attr, int* width, int* height,
                                                     int* column_offset, int* row_offset,
                                                     int* bands, int level);
VEK_EXPORT int TQ_rasterattr_get_extent_by_level(TQ_RASTERATTR* attr, TQ_ENVELOPE* extent,
                                                 double* x_offset, double* y_offset, int level);

/* Raster columns on the server. Lists are one block (record pointers, then the records),
 * released with the list's free call. */
VEK_EXPORT int TQ_rastercolumn_create(TQ_CONNECTION* connection, const TQ_RASCOLINFO* column);
VEK_EXPORT int TQ_rastercolumn_alter(TQ_CONNECTION* connection, const TQ_RASCOLINFO* column);
VEK_EXPORT int TQ_rastercolumn_delete(TQ_CONNECTION* connection, const char* table,
                                      const char* column);
VEK_EXPORT int TQ_rastercolumn_truncate(TQ_CONNECTION* connection, const char* table,
                                        const char* column);
VEK_EXPORT int TQ_rastercolumn_get_info_by_id(TQ_CONNECTION* connection, int id,
                                              TQ_RASCOLINFO* column);
VEK_EXPORT int TQ_rastercolumn_get_info_by_name(TQ_CONNECTION* connection, const char* table,
                                                const char* column, TQ_RASCOLINFO* info);
VEK_EXPORT int TQ_rastercolumn_get_info_list(TQ_CONNECTION* connection, TQ_RASCOLINFO*** list,
                                             int* count);
VEK_EXPORT int TQ_rastercolumn_grant_access(TQ_CONNECTION* connection, const char* table,
                                            const char* column, int privileges, int grant_option,
                                            const char* user);
VEK_EXPORT int TQ_rastercolumn_revoke_access(TQ_CONNECTION* connection, const char* table,
                                             const char* column, int privileges,
                                             const char* user);
/* count comes first here, the reverse of the order in get_info_list. */
VEK_EXPORT void TQ_rastercolumn_free_info_list(int count, TQ_RASCOLINFO** list);

/* Bands on the server. */
VEK_EXPORT int TQ_rasterband_create(TQ_CONNECTION* connection, TQ_RASBANDINFO* band, int* band_id);
VEK_EXPORT int TQ_rasterband_alter(TQ_CONNECTION* connection, TQ_RASBANDINFO* band);
VEK_EXPORT int TQ_rasterband_delete(TQ_CONNECTION* connection, const TQ_RASBANDINFO* band);
/* The raster column id precedes the band id; both are plain ints, so swapped arguments still
   compile. */
VEK_EXPORT int TQ_rasterband_get_info_by_id(TQ_CONNECTION* connection, int rascol_id, int band_id,
                                            TQ_RASBANDINFO* band);
VEK_EXPORT int TQ_rasterband_get_info_list(TQ_CONNECTION* connection, int rascol_id,
                                           TQ_RASBANDINFO*** list, int* count);
VEK_EXPORT void TQ_rasterband_free_info_list(int count, TQ_RASBANDINFO** list);

/* Rasters on the server. Adding and dropping a band are sent as they stand; servers of
 * this system answer them -88. */
VEK_EXPORT int TQ_raster_create(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster,
                                int* raster_id);
VEK_EXPORT int TQ_raster_delete(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster);
/* As with bands, the raster column id goes before the id of the raster itself. */
VEK_EXPORT int TQ_raster_get_info_by_id(TQ_CONNECTION* connection, int rascol_id, int raster_id,
                                        TQ_RASTERINFO* raster);
VEK_EXPORT int TQ_raster_get_bands(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster,
                                   TQ_RASBANDINFO*** list, int* count);
VEK_EXPORT int TQ_raster_add_band(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster,
                                  const TQ_RASBANDINFO* band);
VEK_EXPORT int TQ_raster_drop_band(TQ_CONNECTION* connection, const TQ_RASTERINFO* raster,
                                   const TQ_RASBANDINFO* band);

/* Tiles of the raster of a query stream's fetched row. column counts from 1. */
VEK_EXPORT int TQ_stream_get_raster(TQ_STREAM* stream, int16_t column, TQ_RASTERATTR* attr);
/* Kept for the stream's next tile query that comes without a constraint of its own. */
VEK_EXPORT int TQ_stream_set_raster_constraint(TQ_STREAM* stream,
                                               const TQ_RASCONSTRAINT* constraint);
/* Comes before the first TQ_stream_get_raster_tile, which walks the tile grid selected here. */
VEK_EXPORT int TQ_stream_query_raster_tile(TQ_STREAM* stream, const TQ_RASCONSTRAINT* constraint);
/* Every position of the selected tile grid once, an empty tile (length 0) where the server
 * holds none; -4 after the last. A tile without a data area borrows the stream's. */
VEK_EXPORT int TQ_stream_get_raster_tile(TQ_STREAM* stream, TQ_RASTILEINFO* tile);
VEK_EXPORT int TQ_stream_last_inserted_raster_id(TQ_STREAM* stream, int* raster_id);

VEK_END_C

#endif

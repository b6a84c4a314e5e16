/* The raster column, raster band and raster attribute records: rows of the raster catalogue
 * as the database layer, the channel and the raster client library carry them. The in-memory
 * records hold real pointers and follow this platform's layout; their wire images are fixed
 * and written by explicit encoders (docs/formats/native_images.md, xdr_records.md). The
 * raster record and the tile query constraint are in vek/tq_wire_records.h, the tile record
 * in vek/tq_rastileinfo.h. */
#ifndef VEK_TQ_RASINFO_H
#define VEK_TQ_RASINFO_H

#include <stdint.h>

#include "vek/tq_wire_records.h"
#include "vek/tqs_raster.h"
#include "vek/vek_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct COORDREF;
/* The client API library's connection handle; raster records only point at it. */
struct TQ_CONNECTION;

/* Raster column mask bits. */
enum {
  TQ_RASCOL_LOAD_MODE = 0x100000,
  TQ_RASCOL_APPLICATION_TYPE = 0xFF00 /* bits 8-15: the data-model application type */
};

/* One raster column, tagged "RaS" by the client library. */
typedef struct {
  char tag[4];
  int32_t raster_column_id;
  char description[64];
  char database_name[32];
  char owner[32];
  char table_name[160];
  char raster_column[32];
  int32_t creation_date; /* seconds since 1970 */
  int32_t privileges;    /* 2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE */
  char config_keyword[32];
  int32_t minimum_id; /* minimum raster id */
  int32_t base_raster_column_id;
  int32_t raster_column_mask;
  /* Owned by the holder with its spatial-reference text, or null. Readers fill it, create it
   * when the peer sends one and the holder has none, and release it when none comes. */
  struct COORDREF* coordref;
} TQ_RASCOLINFO;

/* Band flag bits. */
enum {
  TQ_BAND_MAX_LEVEL_SHIFT = 16, /* bits 16-31: the maximum pyramid level */
  TQ_BAND_HAS_STATS = 0x8000,
  TQ_BAND_SKIP_LEVEL_1 = 0x4000,
  TQ_BAND_HAS_COLORMAP = 0x2000,
  TQ_BAND_INTERPOLATION = 0x7 /* bits 0-2 */
};

/* Change bits of a band's dirty word. */
enum { TQ_BAND_STATS_CHANGED = 1, TQ_BAND_COLORMAP_CHANGED = 2 };

/* One raster band, tagged "BnD" by the client library. The statistics and colour map belong
 * to the record; the connection does not. Readers clear the statistics and colour-map
 * pointers and the dirty word without releasing what they pointed at, and leave the
 * connection as the holder had it. */
typedef struct {
  char tag[4];
  int32_t band_id;
  int32_t band_number; /* 1-based within the raster */
  int32_t creation_time;     /* seconds since 1970, 0 when unset */
  int32_t modification_time; /* seconds since 1970, 0 when unset */
  int32_t band_flags;
  int32_t pixel_type; /* pixel type word: compression in bits 10-15, pixel type in 16-31 */
  int32_t band_width;
  int32_t band_height;
  int32_t tile_width;
  int32_t tile_height;
  int32_t reserved; /* padding, carried as it is */
  double tile_origin_x;
  double tile_origin_y;
  int32_t raster_id;
  int32_t raster_column_id;
  TQ_ENVELOPE extent; /* coordinates of the centres of the corner pixels */
  char band_name[64];
  TQS_RASBAND_STATS* stats;
  TQS_RASBAND_COLORMAP* colormap;
  struct TQ_CONNECTION* connection;
  int32_t dirty;
} TQ_RASBANDINFO;

/* The pixel source of a raster load: called with the attribute's user data and four
 * out-parameters (pixel data, its length in bytes, mask, mask length). A length of 0 or less
 * ends the image; a non-zero result aborts the load. */
typedef int (*TQ_RASTER_CALLBACK)(void* user_data, void** data, int* length, void** mask,
                                  int* mask_length);

/* The value of a raster column in a row, tagged "AtR" by the client library: a load
 * attribute (for_loading 1) describes an image about to be inserted, a read attribute
 * (for_loading 0) a raster of a fetched row, whose band list is fetched on first use. The
 * attribute owns its colour map, raster info and band list; a band list is one block of
 * band_count record pointers followed by the records. */
typedef struct {
  char tag[4];
  int32_t for_loading;
  int32_t mosaic_mode;
  int32_t raster_id;
  int32_t raster_column_id;
  TQ_RASTER_CALLBACK callback;
  void* user_data;
  int32_t mask_mode;
  int32_t tile_mode;
  int32_t tile_width;
  int32_t tile_height;
  int32_t image_width;
  int32_t image_height;
  int32_t band_count;
  int32_t pixel_type;        /* bits 16-31 of the pixel type word */
  int32_t compression_type;  /* 0 none, 1 zlib, -1 not yet known */
  int32_t max_level;         /* maximum pyramid level, -1 not yet known */
  int32_t skip_level_1;
  int32_t delete_area;
  int32_t pyramid_set;
  int32_t colormap_length; /* bytes of the serialized colour map, 0 when none */
  void* colormap;
  int32_t interpolation;
  struct TQ_CONNECTION* connection;
  int32_t raster_info_fetched;
  TQ_RASTERINFO* raster_info;
  TQ_RASBANDINFO** bands;
  int32_t reserved; /* padding, carried as it is */
  TQ_ENVELOPE extent; /* also the delete area */
  double tile_origin_x;
  double tile_origin_y;
} TQ_RASTERATTR;

#ifdef __cplusplus
}
#endif

#endif

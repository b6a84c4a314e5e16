/* The tile info record: one raster tile as the tile buffer packs it and takes it out, and as
 * the raster client library hands it to its callers. */
#ifndef VEK_TQ_RASTILEINFO_H
#define VEK_TQ_RASTILEINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One tile, tagged "TiE" ("eIt" once freed). Rows and columns count from 0 within the band's
 * tile grid. The record never owns its pixel data. It lives in client memory only: the tile
 * buffer sends its fields one by one, never the record's image. */
typedef struct {
  char tag[4];
  int32_t band_id;
  int32_t pixel_type; /* pixel type word: compression in bits 10-15, pixel type in 16-31 */
  int32_t row;
  int32_t column;
  int32_t level;       /* pyramid level */
  void* pixel_data;    /* not owned */
  int32_t data_length; /* bytes at pixel_data */
  int32_t pixel_count; /* pixels at the start of the data; a mask may follow them */
} TQ_RASTILEINFO;

#ifdef __cplusplus
}
#endif

#endif

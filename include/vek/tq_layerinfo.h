/* The layer record (one LAYERS row joined with its SPATIAL_REFERENCES row) and the spatial
 * reference record, as the channel carries them. Both point at a coordinate reference of the
 * geometry library that belongs to the holder; the wire code never sends that address. */
#ifndef VEK_TQ_LAYERINFO_H
#define VEK_TQ_LAYERINFO_H

#include <stdint.h>

#include "vek/vek_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct COORDREF;

typedef struct {
  char tag[4];
  int32_t layer_id;
  TQ_ENVELOPE envelope;
  char description[64];
  double grid_sizes[3];
  int32_t layer_flags;
  char database_name[32];
  char owner[32];
  char table_name[160];
  char spatial_column[32];
  int32_t creation_date;
  int32_t privileges;
  char config_keyword[32];
  int32_t optimal_array_size;
  int32_t stats_date;
  int32_t minimum_id;
  struct COORDREF* coordref; /* the holder's; readers fill it, never replace it */
  int32_t layer_mask;        /* 0 from peers of the older protocol */
  int32_t base_layer_id;     /* 0 from peers of the older protocol */
} TQ_LAYERINFO;

typedef struct {
  char tag[4];
  int32_t srid;
  char description[64];
  char auth_name[256];
  int32_t auth_srid;
  struct COORDREF* coordref; /* the holder's; readers fill it, never replace it */
} TQ_SPATIALREFINFO;

#ifdef __cplusplus
}
#endif

#endif

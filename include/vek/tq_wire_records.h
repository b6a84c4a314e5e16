/* Records that requests and replies carry over the channel: points, calendar times, the
 * release record, index and layer statistics, lock lists, metadata rows, raster rows and
 * constraints, SQL constructs and query descriptions. Records without pointers have exactly
 * the layout of their wire image; the others are encoded explicitly. */
#ifndef VEK_TQ_WIRE_RECORDS_H
#define VEK_TQ_WIRE_RECORDS_H

#include <stdint.h>

#include "vek/vek_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A point in integer system units. */
typedef struct {
  int32_t x;
  int32_t y;
  int32_t z;
} POINT3D;

/* Broken-down calendar time: the nine fields of the run-time library's record, in order
 * (TQ_DATE is the column type code, hence the longer name). */
typedef struct {
  int32_t tm_sec;
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;
  int32_t tm_mon;  /* 0-11 */
  int32_t tm_year; /* years since 1900 */
  int32_t tm_wday;
  int32_t tm_yday;
  int32_t tm_isdst;
} TQ_DATETIME;

/* The release record: the values the VERSION table holds. */
typedef struct {
  int32_t major;
  int32_t minor;
  int32_t bug_fix;
  char description[96];
  int32_t release_number;
} RELEASE;

/* Statistics of one grid level of a spatial index. */
typedef struct {
  int32_t features;
  int32_t index_records;
  int32_t groups[8]; /* features with <= 4, > 4, > 10, > 25, > 50, > 100, > 250, > 500 records */
  int32_t max_features_per_cell;
  int32_t grid_cells;
  int32_t features_in_one_cell;
} TQ_GRID_STATS;

typedef struct {
  char table_name[226];
  char spatial_column[32];
  int32_t grid_levels;
  TQ_GRID_STATS levels[3];
} S_INDEX_STATS;

typedef struct {
  int32_t layer_id;
  int32_t nil_count;
  int32_t point_count;
  int32_t multipoint_count;
  int32_t line_count;
  int32_t multiline_count;
  int32_t simple_line_count;
  int32_t multi_simple_line_count;
  int32_t area_count;
  int32_t multi_area_count;
  int32_t total_count;
  TQ_ENVELOPE envelope;
  int32_t last_modified;
  int32_t min_fid;
  int32_t max_fid;
  int32_t min_points;
  int32_t max_points;
  double min_area;
  double max_area;
  double min_length;
  double max_length;
  double average_points;
  double average_area;
  double average_length;
} LAYER_STATS;

/* Entries of the lock lists. */
typedef struct {
  char user_name[36];
  int32_t lock_type;
  TQ_ENVELOPE area;
} TQ_LAYER_LOCKS;

typedef struct {
  char user_name[36];
  int32_t lock_type;
} TQ_TABLE_LOCK;

typedef struct {
  char user_name[36];
  int32_t lock_mode;
} TQ_VERSION_LOCK;

typedef struct {
  int32_t reserved; /* a leading word carried as it is */
  int32_t server_pid;
  char owner[32];
  int32_t object_id;
  int32_t object_type;
  int32_t application_id; /* 1 user, 999 the system, 1001 the data-model application */
  int16_t lock_type;
} TQ_OBJECTLOCKINFO;

/* One METADATA row. */
typedef struct {
  char tag[4];
  int32_t record_id;
  char object_name[160];
  char object_owner[32];
  int32_t object_type;
  char class_name[32];
  char property[32];
  char value[255];
  char description[64];
  uint32_t modification_date;
} TQ_METADATAINFO;

/* One raster, tagged "RaT". */
typedef struct {
  char tag[4];
  int32_t raster_id;
  int32_t raster_column_id;
  char description[64];
} TQ_RASTERINFO;

/* The selection of a raster tile query, tagged "FtR". band_numbers holds band_count
 * entries; readers allocate it. */
typedef struct {
  char tag[4];
  int32_t pyramid_level;
  int32_t band_count;
  int32_t* band_numbers;
  int32_t envelope_set;
  int32_t min_tile_column;
  int32_t min_tile_row;
  int32_t max_tile_column;
  int32_t max_tile_row;
  int32_t interleave;
} TQ_RASCONSTRAINT;

/* The table names and where clause of a query. Readers allocate tables as one block of
 * pointers followed by 194-byte names, and the clause separately. */
typedef struct {
  int32_t num_tables;
  char** tables;
  char* where_clause;
} TQ_SQL_CONSTRUCT;

/* The description of a stream query. Readers allocate every array and text. */
typedef struct {
  char tag[4];
  int32_t num_columns;
  char** columns; /* 259-byte names */
  TQ_SQL_CONSTRUCT* construct;
  int32_t query_type;
  char* by_clause;
  int32_t num_hints;
  char** hints; /* 1024-byte hints */
  char* logfile_name;
  int32_t final_word; /* carried as it is */
} TQ_QUERYINFO;

#ifdef __cplusplus
}
static_assert(sizeof(POINT3D) == 12, "POINT3D is sent as its image");
static_assert(sizeof(TQ_DATETIME) == 36, "TQ_DATETIME is sent as its image");
static_assert(sizeof(RELEASE) == 112, "RELEASE is sent as its image");
static_assert(sizeof(TQ_GRID_STATS) == 52, "TQ_GRID_STATS is part of S_INDEX_STATS");
static_assert(sizeof(S_INDEX_STATS) == 420, "S_INDEX_STATS is sent as its image");
static_assert(sizeof(LAYER_STATS) == 160, "LAYER_STATS is sent as its image");
static_assert(sizeof(TQ_LAYER_LOCKS) == 72, "TQ_LAYER_LOCKS is sent as its image");
static_assert(sizeof(TQ_TABLE_LOCK) == 40, "TQ_TABLE_LOCK is sent as its image");
static_assert(sizeof(TQ_VERSION_LOCK) == 40, "TQ_VERSION_LOCK is sent as its image");
static_assert(sizeof(TQ_OBJECTLOCKINFO) == 56, "TQ_OBJECTLOCKINFO is sent as its image");
static_assert(sizeof(TQ_METADATAINFO) == 592, "TQ_METADATAINFO is sent as its image");
static_assert(sizeof(TQ_RASTERINFO) == 76, "TQ_RASTERINFO is sent as its image");
#endif

#endif

/* The handles of the client API library whose records other client libraries read: the
 * connection and the stream. A handle is a pointer to the record (TQ_CONNECTION*,
 * TQ_STREAM*), made by the library's create calls and released by its free calls; a caller
 * never allocates one. The leading fields of each record are fixed (other
 * libraries read them by name); the library's own bookkeeping follows them. A connection and
 * its streams are used by one thread at a time. */
#ifndef VEKAPI_TQ_HANDLES_H
#define VEKAPI_TQ_HANDLES_H

#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "vek/channel.h"
#include "vek/rb_buffer.h"
#include "vek/sb_buffer.h"
#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rastileinfo.h"
#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

struct tq_connection_private;
struct tq_stream_private;
struct tq_tile_cursor;  /* the raster tile fetch's walk over the constrained tile grid */
struct tq_pending_tile; /* a tile taken out of a raster buffer and not yet handed out */

/* One client connection: the channel to its server process. */
typedef struct TQ_CONNECTION {
  CHANNEL* channel;      /* carries every request of the connection and its streams */
  int32_t max_blob_size; /* the instance's largest blob value (MAXBLOBSIZE) */
  /* The library's own state. */
  struct tq_connection_private* own;
} TQ_CONNECTION;

/* The binding of one column of a stream's row. */
typedef struct {
  int32_t state;      /* 0 none; 1 set through a setter or read through a getter; 2 bound */
  void* value;        /* the caller's variable when bound */
  int16_t* indicator; /* the caller's indicator when bound */
} TQS_COLUMN_BIND;

/* The current row of a stream. */
typedef struct {
  int16_t column_count;
  TQ_COLUMN_DEF* column_defs;
  int16_t* indicators; /* per column: 1 NULL, 2 value, 4 blob already taken */
  void** values;       /* per column: where its value is */
  void** buffers;      /* per column: the value buffer the library owns */
  int32_t mask_count;  /* spatial masks of the query's shape columns */
  int32_t* spatial_masks;
  int32_t* shape_flags; /* per column: the flag word the server sent with a shape column */
} TQS_STREAM_ROW;

/* One stream of a connection. */
typedef struct TQ_STREAM {
  int32_t id;               /* the server's stream id, sent after every stream request */
  COORDREF** coordrefs;     /* per column: a shape column's coordinate reference */
  int32_t kind;             /* 0 none, 1 single row, 2 insert, 3 external file, 4 query,
                               5 log-file query, 6 statement without columns, 7 SQL,
                               8 update by row id, 9 server-side application, 10 one row,
                               11 update by where clause */
  int32_t state;            /* 0, 1 idle; 2 prepared; 3 executed; 4 row fetched; 5 done */
  SB_BUFFER* stream_buffer; /* rows in transit */
  RB_BUFFER* raster_buffer; /* tiles in transit */
  TQ_RASTILEINFO* scratch_tile;
  struct tq_tile_cursor* tile_cursor;
  struct tq_pending_tile* pending_tile;
  int32_t raster_column_id;
  int32_t last_raster_id; /* the raster id of the last inserted row */
  int32_t tile_query;     /* non-zero while a tile query runs */
  TQS_STREAM_ROW row;
  TQ_CONNECTION* connection; /* the owner; its channel carries the stream */
  TQS_COLUMN_BIND* binds;    /* per column */
  int32_t write_mode;        /* 1 buffered */
  int32_t logfile_only;      /* fetched rows go to a log file only */
  int32_t next_row_id;       /* row ids reserved for inserts: the next one */
  int32_t row_ids_left;      /* and how many are left */
  int32_t insert_registration_id;
  int32_t per_row_coordref;     /* a coordinate reference travels with each row */
  int32_t server_side;          /* the server runs the operation on its own */
  TQ_LAYERINFO* external_layer; /* the layer of an external file */
  COORDREF* output_coordref;
  void* geog_transformation; /* the output's geographic transformation */
  /* The library's own state. */
  struct tq_stream_private* own;
} TQ_STREAM;

VEK_END_C

#endif

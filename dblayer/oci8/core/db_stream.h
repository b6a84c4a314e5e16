// The record behind the public DB_STREAM. Its parts are filled by the stream operations of
// the feature, query, registry, Oracle Spatial and raster code; this file fixes what every
// part holds that init and close must preset and release, and the stream-level error and
// prepare services. A stream is used only with its session, by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/search/search_query.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_row_lock.h"
#include "vek/db_stream.h"
#include "vek/db_stream_query.h"
#include "vek/tq_filter.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"
#include "vek/tqs_validate.h"

enum { DB_QUERY_DESCRIPTION_SIZE = 1048, DB_WINDOW_TAG_SIZE = 16 };

inline constexpr double DB_ENVELOPE_MIN_START = 2147483647.0;
inline constexpr int32_t DB_RANGE_START = 2147483647;

struct DB_STREAM_FEATURE {
  int32_t flags;
  DB_SDA fetch_sda;              // feature fetch
  DB_SDA write_sda;              // feature insert or update
  DB_SDA sql_sda;                // the stream's own statement: updates, deletes, described SQL
  TQS_COMP_FEATURE* shape;       // the current shape
  int32_t shape_owned;           // shape was made for this operation and is freed by close
  int32_t current_feature;       // -1: none
  int32_t array_fetch_rows;      // rows of the next array fetch; 1 after init
  int32_t rows_held;             // feature rows held in the arrays
  int32_t rows_left;             // of those, not yet handed out
  void* fetch_arrays;            // feature fetch buffers
  void* insert_arrays;           // feature insert buffers
  void* sdo_buffers;             // SDO_GEOMETRY object arrays and shapes
  void* extra_buffer;
  DB_SDA rowid_sda;              // points or annotation fetched by row id
  int32_t flushed_ahead;         // a full grid-row array was written before the flush
};

struct DB_STREAM_ATTRIBUTES {
  DB_SDA stmt_sda;               // the attribute statement
  DB_SDA insert_sda;
  DB_SDA update_sda;
  int32_t buffer_size;           // -1: the first fetch sizes the row buffer from the options
  void* row_buffer;
  void* insert_buffer;           // may be the same block as row_buffer
  void** values;
  int16_t** indicators;
  uint16_t** lengths;
  int32_t* column_types;
  void** long_slots;
  int32_t column_count;
  void** column_arrays;          // per-column arrays kept for reuse, freed with the release flag
  char table[160];               // the query's table, owner and spatial column
  char owner[32];
  char column[32];
  int32_t cad_column;            // position of the annotation CAD-data column, -1: none
  int32_t anno_text_column;      // position of the annotation text column, -1: none
  int32_t current_row;           // -1: none
  int32_t fetch_row;             // -1: none
  int32_t insert_row;            // -1: none
  int32_t flags;
  int32_t spatial_column_selected;  // the select list holds the layer's spatial column
  int32_t shape_only;            // only the spatial column is wanted
  int32_t attribute_query;       // the query reads attribute rows
  int32_t insert_count;
  int32_t fetch_count;
  int32_t table_count;           // the query's tables and where clause, in the query copy
  char** table_names;
  const char* where_clause;
  void* extra_buffers;
};

// A piecewise LONG fetch that may still be delivering pieces.
struct DB_STREAM_LONG {
  DB_SDA sda;
  int32_t status;                // 99 while pieces remain
  void* buffer;
};

struct DB_STREAM_SEARCH {
  int32_t spatial_constraint;    // set by the spatial-constraint set-up, cleared by a query set-up
  DB_SDA index_sda;
  DB_SDA feature_sda;
  int32_t range_low;             // DB_RANGE_START
  int32_t range_high;
  int32_t candidates;
  int32_t passed;
  struct DB_SPIX_STREAM* spix;   // grid-index upkeep of edit streams (search_grid.h), or null
  struct DB_SEARCH_GRID* grid;   // the grid search of a constrained query (search_stream.h), or null
};

struct DB_STREAM_SDO {
  struct DB_SDO_INFO* info;      // NORMALIZED layers' block (sdo_norm_stream.h), or null
  char** window_names;           // query-window layers, "VEKQW_<tag>_<n>"
  int32_t window_count;
  int32_t windows_made;          // 1: the stream made query windows
  int32_t window_token;          // this stream's part of its window names (0: none yet)
  int32_t dead_windows_checked;  // windows of ended servers were looked for
  double extent_min_x;
  double extent_min_y;
  double extent_max_x;
  double extent_max_y;
};

struct DB_STREAM_RASTER {
  void* buffer;
  DB_SDA sdas[3];
  TQ_RASCONSTRAINT* constraint;
  void* raster_buffer;           // TQS_buffer_alloc'd, raster_buffer_size bytes
  std::size_t raster_buffer_size;
  int32_t current_id;            // -1: none
  int32_t raster_column_id;
  char owner[32];                // the stream's raster column
  char table[160];
  char column[32];
  int32_t column_position;       // its place among the stream's columns, -1 none
  int64_t bytes_since_commit;    // tile bytes written since the last commit
  int64_t commit_threshold;      // tile bytes after which the tile writes commit
  struct DB_TILE_FETCH* tiles;   // tile query and pixel fetch (search_raster_fetch.h), or null
};

struct DB_STREAM_FILTERS {
  TQS_FILTER_BLOCK block;
  void** column_query_arrays;    // one entry per array-size row
  TQ_REGINFO reginfo;            // copy of the target's registration
  void* query_buffer;
};

// The row-lock block of a stream (registry_row_lock.h holds its operations). The stream owns
// every allocation; close flushes waiting ids and resets the block.
struct DB_ROW_LOCK_INFO {
  int32_t set_up;                // the set-up ran for the current registration and mask
  TQ_REGINFO registration;       // copy of the stream's registration
  char table[DB_NAME_SIZE];      // owner.table of the registration
  char adds_table[DB_NAME_SIZE]; // the owner's A<n>, D<n> (versioned tables)
  char deletes_table[DB_NAME_SIZE];
  char lock_table[DB_NAME_SIZE]; // the owner's L<n>
  char rowid_column[32];         // the registration's row column
  char user[32];                 // the session's current user
  int32_t versioned;             // object flag 8
  int32_t enabled;               // row locking applies to the registration
  int32_t buffered;              // ids given one by one are collected and written in batches
  int32_t state_id;              // state whose rows are meant; -1: none
  char* lineage;                 // that state's lineage as a comma list (owned)
  int32_t flags;                 // the row-locking mask (ROWLOCK_ bits)
  DB_SDA sda;                    // the one context of every row-lock statement
  int32_t prepared;              // sda was initialised: the lock operations may run
  int32_t lock_mode;             // flags & 7
  int32_t unlock_mode;           // flags & 0x18
  int32_t buffer_ready;
  int32_t deferred;              // buffered ids wait until the buffer is full or flushed
  int32_t capacity;              // ids per batch: 150 by default, at most 250
  int32_t allocated;             // ids the arrays below hold room for
  int32_t request_count;         // ids waiting in requests
  int32_t* ids;                  // output buffer of ROW_ID (allocated ints)
  char** user_names;             // allocated pointers, then allocated 32-byte slots: USER_NAME
  int32_t* requests;             // ids waiting to be written (allocated ints)
  int32_t requests_allocated;
  int32_t check_mode;            // 0 query, 1 insert, 2 update, 3 flushes check for conflicts
  const char* update_where;      // the where clause of the stream's update; not owned
};
using DB_STREAM_ROW_LOCKS = DB_ROW_LOCK_INFO;

// An insert into a table: the row and the nested streams of the insert.
struct DB_INSERT_TABLE {
  TQS_ROW_POINTERS row;
  DB_STREAM* insert_stream;
  DB_STREAM* select_stream;
  DB_SDA sdas[2];
};

// The request record handed to the query set-up; the stream does not own it, but close frees
// the temporary log-file name it carries.
struct DB_QUERY_REQUEST {
  char* temp_log_name;
};

struct DB_STREAM {
  int32_t array_insert;          // 1 while set up for array inserts
  const char* default_owner;     // the creator's; not owned
  char window_tag[DB_WINDOW_TAG_SIZE];
  TQ_LAYERINFO* layer;           // a record of the session's layer cache; not owned
  DB_MV_QUERY_SPEC* mv_spec;     // the host's state query of the current query; not owned
  DB_STREAM_FEATURE feature;
  DB_LOB_BIND lob;
  int32_t lob_rows;
  DB_STREAM_ATTRIBUTES attributes;
  DB_STREAM_LONG long_fetch;
  DB_COLUMN_DBMS_TYPES insert_types;
  TQ_QUERYINFO* queryinfo;       // the stream's copy
  DB_STREAM_SEARCH search;
  DB_STREAM_QUERY query;
  char query_description[DB_QUERY_DESCRIPTION_SIZE];
  DB_STREAM_SDO sdo;
  DB_STREAM_RASTER raster;
  DB_STREAM_FILTERS filters;
  DB_ROW_LOCK_INFO row_locks;
  DB_INSERT_TABLE* insert_table;
  struct DB_INSERT_STREAM* inserts;  // the insert stream's state (feature_insert.h), or null
  struct DB_EDIT_STREAM* edits;  // updates, row edits and deletes (feature_edit.h), or null
  DB_STREAM_OPTIONS options;
  DB_QUERY_REQUEST* query_request;
  int32_t operation_mode;
  TQ_ERROR xerr;
  TQ_ENVELOPE envelope;
  int32_t envelope_flags;
  int32_t query_method;
  int32_t release_index;
  DB_SESSION* session;
  struct DB_ATTR_ARRAYS* fetch;  // the query's attribute arrays and fetch state, or null
};

// Stream error records: the print of db_set_dbms_error and the same store into the
// stream's record (print only without a stream); the session's record copied whole.
void db_stream_set_dbms_error(DB_STREAM* stream, const DB_OCI_ERROR& error);
void db_stream_copy_xerr(const DB_SESSION* session, DB_STREAM* stream);

// Prepares sql in sda and records a failed prepare (-51) in the stream's record too. Product:
// 0, -51, or the prepare's other codes (-12) as they are.
int db_stream_prepare_stmt(DB_STREAM* stream, DB_SDA* sda, const char* sql);
// DB_stream_prepare_sql (vek/db_stream_query.h) clears both error records, frees the stream's
// own statement and prepares sql in it (with preset set, for the stream's session through
// db_sda_prepare_stmt; else through db_stream_prepare_stmt). 0; -38 (904); -37 (942); -42
// (920); -51.

// Drains a LONG fetch that still delivers pieces: the last fetch status (0 at once when
// none is pending), or -12, or the failure of db_sda_set_piece.
int db_stream_close_long(DB_STREAM* stream);
// 1 when name (column, table.column or owner.table.column) denotes the stream's spatial
// column, respectively its raster column; else 0.
int db_stream_is_spatial_column(const DB_STREAM* stream, const char* name);
int db_stream_is_raster_column(const DB_STREAM* stream, const char* name);
// A new feature id of the stream's layer from the host's next_fid_callback; -1 without one.
int32_t db_stream_next_feature_id(DB_STREAM* stream, int32_t count);

// The raster column a stream's columns name among the registered tables' raster columns,
// kept in the stream's raster part (0 also when none): -247 for a second one, -25 without
// the right privilege (2 SELECT, 4 UPDATE, 8 INSERT), the raster lookups' failures.
int db_stream_resolve_raster_column(DB_STREAM* stream, int32_t column_count,
                                    char** column_names, int32_t table_count,
                                    char** table_names, int32_t privilege);
// 1 with *position when a column name ("owner.table.column", "table.column", "column" or
// "*") denotes the raster column of info on table, else 0.
int db_stream_find_raster_column(DB_STREAM* stream, const TQ_RASCOLINFO* info,
                                 int32_t column_count, char** column_names, const char* table,
                                 int32_t* position);

// The parts of the other subsystems that close releases.
void db_row_lock_reset(DB_STREAM* stream);
void db_free_attr_array(DB_STREAM* stream, int32_t release);
void db_array_free_stream(DB_STREAM* stream, int32_t release);
void db_sdo_init_stream(DB_STREAM* stream);
void db_sdo_stream_close(DB_STREAM* stream);
void db_sdo_stream_free(DB_STREAM* stream);
int db_sdo_ReleaseQueryWindows(DB_STREAM* stream, int32_t count, int32_t release);
void db_sdo_DropQueryWindows(DB_STREAM* stream);
void db_sqltype_reset_stream(DB_STREAM* stream);
void db_tile_fetch_free(DB_STREAM* stream);

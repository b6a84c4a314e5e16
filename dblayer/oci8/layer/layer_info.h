// The layer catalog's record services inside the library: reading LAYERS rows joined with
// their spatial reference, the session's layer cache (lookups, adds, refreshes, removal), the
// privileges of the session user on a layer's tables, and the resolution of a stream's layer
// from the columns and tables it names. Names and values reach every SELECT as bound values.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dblayer/oci8/core/db_session.h"
#include "vek/db_layer.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"

struct DB_STREAM;
struct DB_SDA;
struct DB_LAYER_ROW;

// A placeholder of a layer SELECT and the text (or, with number set, the integer) bound to
// it; both are kept alive by the caller until the statement has run.
struct DB_LAYER_BIND {
  const char* name;
  const char* value;
  const int32_t* number;
};

// How a selected row reaches the cache.
enum { DB_LAYER_STORE_REFRESH = 0, DB_LAYER_STORE_ADD = 1 };

// The column list and FROM part of every layer SELECT: "<columns> FROM VEK.LAYERS ly,
// VEK.spatial_references sr"; the caller adds the WHERE.
std::string db_layer_select_from();

// Runs sql (one row wanted) with binds. With cache set the row goes into the cache by
// store_mode and *record points at the cache slot; else the row is copied into the caller's
// *record (its COORDREF and text kept). 0; -20 no row; -1 no cache; -25 (add: nothing
// stored); -51 (the error in the stream's record when stream is given, else the session's);
// -12.
int db_layer_get_info(DB_SESSION* session, DB_STREAM* stream, const char* sql,
                      std::span<const DB_LAYER_BIND> binds, TQ_LAYERINFO** record,
                      int store_mode, int cache);

// Stores a fetched row through the cache's add: the slot of a cached layer with a valid
// stamp, else a free slot filled after the privileges were computed. 0; -1 no cache; -25
// (nothing stored); -12.
int db_layer_cache_add_row(DB_SESSION* session, DB_STREAM* stream, const DB_LAYER_ROW& row,
                           TQ_LAYERINFO** record);

// The session user's privilege bits (2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE) on
// "[owner.]table". 0; -25 no bits at all; -51.
int db_get_access_info_table(DB_SESSION* session, DB_STREAM* stream, const char* table,
                             int32_t* bits);
// Frees the privilege statement and marks it unprepared.
void db_access_info_reset(DB_SESSION* session);
// Fills the record's privileges: business table bits AND feature table bits (business bits
// alone for a shape column in the business table), SELECT only for flag 0x20000000.
// 0; -25 (no SELECT on the business table: privileges left alone); -51.
int db_layer_set_privileges(DB_SESSION* session, DB_STREAM* stream, TQ_LAYERINFO* record);

// Cache services. remove: an id that is not cached is no error. has_layer: 1 or 0, no
// SELECT and no stamp test (an empty database matches any). reload: re-reads the layer into
// its slot and recomputes its privileges; a slot whose privileges fail is removed.
void db_layer_cache_remove(DB_SESSION* session, int32_t layer_id);
int db_layer_cache_has_layer(DB_SESSION* session, const char* database, const char* owner,
                             const char* table, const char* column);
int db_layer_cache_reload(DB_SESSION* session, DB_STREAM* stream, int32_t layer_id);
// The host's layer_stamp_callback for the layer, else the current time in seconds.
int32_t db_layer_get_stamp(const DB_SESSION* session, int32_t layer_id);

// The host's registration of a table ("[owner.]table" as the caller writes it). 0 when
// registered; the callback's code otherwise.
int db_get_table_registration(DB_SESSION* session, const char* table, TQ_REGINFO* registration);
// True when owners and tables are equal and the databases are equal; a null database equals
// only another null one.
bool db_table_names_equal(const char* owner1, const char* table1, const char* database1,
                          const char* owner2, const char* table2, const char* database2);

// Sets the stream's current layer from the columns and tables of a query, insert or update.
// 0 (also when no column is spatial); -133 two layers counted, or another layer already
// current; -51; -12; the lookup codes.
int db_stream_resolve_layer(DB_SESSION* session, DB_STREAM* stream, int32_t column_count,
                            char** column_names, int32_t table_count, char** table_names);

// Frees the session's layer scan and batch statements (session close).
void db_layer_session_free(DB_SESSION* session);

// Names of the database objects the system derives from ids and from other objects' names,
// the splitting of the names clients give into upper-cased parts, their comparison with known
// owners, tables and columns, and the quoting of literals. Tables in a database were named by
// these builders and are found again by them: the patterns are a stored format.
//
// Every builder writes into the caller's buffer of capacity bytes and gives 0, or -250 when
// the name does not fit (the buffer then holds an empty text). The parsers fill part buffers
// of DB_OWNER_SIZE, DB_TABLE_SIZE and DB_COLUMN_SIZE bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"

struct DB_STREAM;

enum { DB_OWNER_SIZE = 32, DB_COLUMN_SIZE = 32, DB_TABLE_SIZE = 160, DB_NAME_SIZE = 260 };

inline constexpr const char* DB_SYSTEM_OWNER = "VEK";

// Layer storage kinds of the layer flag word.
enum : int32_t {
  DB_STORAGE_LONG_RAW = 0x1000000,
  DB_STORAGE_BLOB = 0x10000000,
  DB_STORAGE_WKB = 0x2000000,
  DB_STORAGE_SDO_OBJECT = 0x4000000,
  DB_STORAGE_NORMALIZED = 0x800000,
  DB_STORAGE_SDO_COLUMN = 0x8000000
};

// The storage kind of a flag word: the first kind bit set in the order LONG RAW, NORMALIZED,
// WKB, SDO object (unless the SDO column bit is set), BLOB, SDO column; -196 for none.
int32_t db_layer_storage_kind(int32_t layer_flags);

// The storage kind of a layer (-196 for a flag word without one): the stream's own layer
// when its id matches, else the session's cached record. 0 and the kind, or the lookup's
// code (kind then unset).
int db_layer_get_storage_type(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                              int32_t* kind);

// System tables, qualified with VEK.
int db_layers_table_name(const DB_SESSION* session, char* buffer, std::size_t capacity);
int db_geometry_columns_table_name(char* buffer, std::size_t capacity);
int db_metadata_table_name(char* buffer, std::size_t capacity);
int db_locators_table_name(char* buffer, std::size_t capacity);
int db_raster_columns_table_name(char* buffer, std::size_t capacity);
int db_spatial_references_table_name(const DB_SESSION* session, char* buffer,
                                     std::size_t capacity);

// Layer objects. A layer that cannot be read gives the unqualified or empty name.
int db_feature_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                          char* buffer, std::size_t capacity);
int db_layer_feature_table_name(const TQ_LAYERINFO* layer, char* buffer, std::size_t capacity,
                                int qualify);
int db_spatial_index_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                                char* buffer, std::size_t capacity);
int db_sdolayer_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                           const char* table, char* buffer, std::size_t capacity);
int db_sdodim_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                         const char* table, char* buffer, std::size_t capacity);
int db_shape_index_name(int32_t layer_id, const char* owner, char* buffer, std::size_t capacity);
int db_layer_qualified_name(const TQ_LAYERINFO* layer, char* buffer, std::size_t capacity);

// Registration objects; owner null gives the unqualified name.
int db_adds_table_name(int32_t registration_id, const char* owner, char* buffer,
                       std::size_t capacity);
int db_deletes_table_name(int32_t registration_id, const char* owner, char* buffer,
                          std::size_t capacity);
int db_equivalence_table_name(int32_t registration_id, const char* owner, char* buffer,
                              std::size_t capacity);
int db_row_lock_table_name(int32_t registration_id, const char* owner, char* buffer,
                           std::size_t capacity);
int db_adds_rowid_index_name(int32_t registration_id, const char* owner, char* buffer,
                             std::size_t capacity);
int db_adds_state_index_name(int32_t registration_id, const char* owner, char* buffer,
                             std::size_t capacity);
int db_rowid_index_name(int32_t registration_id, const char* owner, char* buffer,
                        std::size_t capacity);
int db_deletes_index_names(int32_t registration_id, const char* owner, char* first,
                           char* second, std::size_t capacity);
// Kind 0 insert, 1 delete, 2 update; any other kind leaves the buffer as it was (0).
int db_imv_trigger_name(int32_t registration_id, int kind, char* buffer, std::size_t capacity);

// Raster column objects, qualified with the owner of the raster column's business table
// (unqualified when its RASTER_COLUMNS row cannot be read).
int db_ras_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t rastercolumn_id,
                      char* buffer, std::size_t capacity);
int db_bnd_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t rastercolumn_id,
                      char* buffer, std::size_t capacity);
int db_aux_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t rastercolumn_id,
                      char* buffer, std::size_t capacity);
int db_blk_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t rastercolumn_id,
                      char* buffer, std::size_t capacity);
int db_rascol_blk_table_name(const char* owner, int32_t rastercolumn_id, char* buffer,
                             std::size_t capacity);
int db_blk_index_name(int32_t rastercolumn_id, char* buffer, std::size_t capacity);

// "first.second".
int db_qualify_name(const char* first, const char* second, char* buffer, std::size_t capacity);
// The twin of an index on the adds table: the first 28 characters and "_a" (empty for empty).
int db_adds_index_name(const char* index_name, char* buffer, std::size_t capacity);

// Parsers: parts are upper-cased in the session's code page. database, when given, is
// emptied and never filled.
void db_parse_table_name(const DB_SESSION* session, const char* name, const char* default_owner,
                         char* database, char* owner, char* table);
int db_parse_column_name(const DB_SESSION* session, const char* name, const char* default_owner,
                         char* database, char* owner, char* table, char* column);

// 1 for a match, else 0 (the known parts must be upper-case).
int db_table_name_matches(const DB_SESSION* session, const char* name, const char* owner,
                          const char* table);
int db_column_name_matches(const DB_SESSION* session, const char* name,
                           const char* default_owner, const char* database, const char* owner,
                           const char* table, const char* column);

// Doubles every single quote of text in place; 0, or -250 when the doubled text does not fit
// capacity bytes (text unchanged).
int db_quote_string(char* text, std::size_t capacity);

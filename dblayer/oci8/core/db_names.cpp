// Derived object names: the builders of every name the system gives a database object, the
// parsers of the names clients give, their comparisons, identifier case mapping in the
// session's code page and the quoting of literals.
#include "dblayer/oci8/core/db_names.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_stream.h"
#include "vek/db_layer.h"
#include "vek/db_names.h"
#include "vek/tqs_names.h"
#include "vek/vek_codes.h"

namespace {

// Longest part of a column name that db_parse_column_name looks at; text past this many bytes is
// dropped before the dots are searched.
constexpr std::size_t kParseLimit = 259;
// Size of the caller's version buffer, terminator included, so at most 63 bytes of a version name
// are kept.
constexpr std::size_t kVersionNameSize = 64;
// Bytes of an index name kept by db_adds_index_name; with the two bytes of "_a" the result is at
// most 30 bytes long.
constexpr std::size_t kTwinPrefix = 28;

// Every name built here ends in this function, so a caller gets either the whole name or an empty
// string with an error code, never a cut name that could point at another object. The attribute
// lets the compiler check the arguments against the format string.
[[gnu::format(printf, 3, 4)]] int S_format(char* buffer, std::size_t capacity,
                                           const char* format, ...) {
  if (buffer == nullptr || capacity == 0) return TQ_TEXT_BUFFER_TOO_SMALL;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, capacity, format, args);
  va_end(args);
  // vsnprintf returns the full length without the terminator, so a result equal to the capacity
  // has already been cut. With capacity 8, "A12_IX1" (7 characters) fits and "A123_IX1" (8) is
  // refused.
  if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
    buffer[0] = '\0';
    return TQ_TEXT_BUFFER_TOO_SMALL;
  }
  return TQ_SUCCESS;
}

// Builders call this before an early successful return, so "no name" reaches the caller as an
// empty string. An unusable buffer gets the same code as in S_format.
int S_empty(char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return TQ_TEXT_BUFFER_TOO_SMALL;
  buffer[0] = '\0';
  return TQ_SUCCESS;
}

// "<owner>.<prefix><id><suffix>", or the unqualified form without an owner.
int S_id_name(const char* owner, const char* prefix, int32_t id, const char* suffix,
              char* buffer, std::size_t capacity) {
  // Owner "GIS", prefix "A", id 12 and suffix "_IX1" give "GIS.A12_IX1", and a null owner gives
  // "A12_IX1". Only null selects the short form; an empty owner string would still write the dot.
  // Prefix and suffix must not be null.
  if (owner != nullptr)
    return S_format(buffer, capacity, "%s.%s%d%s", owner, prefix, id, suffix);
  return S_format(buffer, capacity, "%s%d%s", prefix, id, suffix);
}

// Copies part (cut to capacity - 1) into out and upper-cases it.
void S_part(const DB_SESSION* session, std::string_view part, char* out, std::size_t capacity) {
  // The capacity must be at least 1, or the subtraction wraps around. A string_view has no
  // terminator of its own, so the part is copied by length and closed by hand before the in-place
  // case mapping. A part that is too long is cut without an error.
  const std::size_t n = std::min(part.size(), capacity - 1);
  std::memcpy(out, part.data(), n);
  out[n] = '\0';
  db_upper_identifier(session, out, static_cast<int32_t>(capacity));
}

// The owner of a raster column's business table; false when its row cannot be read.
bool S_rastercolumn_owner(DB_SESSION* session, int32_t id, char* owner) {
  // The owner buffer must hold DB_OWNER_SIZE bytes. With a null session it is left as the caller
  // set it.
  if (session == nullptr) return false;
  DB_SDA sda;
  db_sda_init(session, &sda);
  // One bind slot and one define slot match the statement below: the :id value and the single
  // owner column.
  sda.bind_slots = 1;
  sda.define_slots = 1;
  char table[DB_NAME_SIZE];
  db_raster_columns_table_name(table, sizeof table);
  const std::string sql =
      std::string("SELECT owner FROM ") + table + " WHERE rastercolumn_id = :id";
  int16_t indicator = 0;
  // The steps depend on each other, so the chain stops at the first one that fails. An indicator
  // of -1 is how OCI reports a NULL column, and a NULL owner counts as not found.
  bool ok = db_sda_prepare_stmt(&sda, sql.c_str()) == 0 &&
            db_sda_bind_by_name(&sda, ":id", &id, sizeof id, SQLT_INT, nullptr, nullptr) == 0 &&
            db_sda_define_by_pos(&sda, 1, owner, DB_OWNER_SIZE, SQLT_STR, &indicator, nullptr,
                                 nullptr) == 0 &&
            db_sda_execute(&sda, 1) == 0 && indicator != -1;
  // The chain sets a flag instead of returning early, so the descriptor is released on success and
  // on failure alike.
  db_sda_free(&sda);
  if (!ok) owner[0] = '\0';
  return ok;
}

// A failed owner lookup is not reported. Id 7 with prefix "VEK_RAS_" then gives the unqualified
// "VEK_RAS_7" with a success code, and the return value speaks only for the formatting. With a
// session, each call runs the owner query again.
int S_raster_name(DB_SESSION* session, int32_t id, const char* prefix, char* buffer,
                  std::size_t capacity) {
  char owner[DB_OWNER_SIZE] = {};
  const bool known = S_rastercolumn_owner(session, id, owner);
  return S_id_name(known ? owner : nullptr, prefix, id, "", buffer, capacity);
}

// The layer record of a builder: the stream's when its id matches, else the LAYERS row.
bool S_layer(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
             TQ_LAYERINFO& layer) {
  // The ids are compared because the stream may hold the record of another layer. A match needs
  // neither a session nor a lookup.
  if (stream != nullptr && stream->layer != nullptr && stream->layer->layer_id == layer_id) {
    layer = *stream->layer;
    return true;
  }
  // The record is copied out by value, so callers work on their own copy and do not hold the
  // pointer the lookup returned. The cast is needed because DB_layer_get_info takes a non-const
  // stream.
  TQ_LAYERINFO* cached = nullptr;
  if (session == nullptr ||
      DB_layer_get_info(session, const_cast<DB_STREAM*>(stream), layer_id, &cached) != 0)
    return false;
  layer = *cached;
  return true;
}

// The table argument is used only when the layer record cannot be found, and the name then has no
// owner. When the record is found, its own owner and table name are used and the argument is
// ignored.
int S_sdo_table(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                const char* table, const char* suffix, char* buffer, std::size_t capacity) {
  TQ_LAYERINFO layer{};
  if (S_layer(session, stream, layer_id, layer))
    return S_format(buffer, capacity, "%s.%s%s", layer.owner, layer.table_name, suffix);
  return S_format(buffer, capacity, "%s%s", table != nullptr ? table : "", suffix);
}

}  // namespace

// Maps the identifier in place. Parsed names pass through here before they are compared, so both
// sides of a comparison must be in this upper-case form.
void db_upper_identifier(const DB_SESSION* session, char* identifier, int32_t capacity) {
  if (identifier == nullptr) return;
  const CODEPAGE_INFO* info = session != nullptr ? session->host_config.code_page : nullptr;
  if (info == nullptr) {
    TQS_UpperCase(identifier);
    return;
  }
  // A single-byte own page maps in its own characters; a multi-byte one walks the peer's
  // text under the peer's lead-byte rules.
  const bool convert = info->convert != 0 && info->own.kind == CODEPAGE_SINGLE_BYTE;
  // This conversion and the one after the mapping form a pair under the same condition; running
  // just one would leave the identifier in the wrong code page.
  if (convert) CODEPAGE_tonative(identifier, capacity, info);
  // The peer's rules apply only when conversion is on and the own page is multi-byte, the case in
  // which the text was not converted above. In the other cases the text is mapped under the own
  // page.
  TQS_ToUpper(identifier, info->convert != 0 && info->own.kind > CODEPAGE_SINGLE_BYTE
                              ? &info->peer
                              : &info->own);
  if (convert) CODEPAGE_tocpg(identifier, capacity, info);
}

// Reduces a set of flags to one kind, and the order of the tests is the priority. SDO_OBJECT
// counts only without SDO_COLUMN, while BLOB together with SDO_COLUMN yields BLOB. If no storage
// flag is set, the result is TQ_INVALID_LAYER_STORAGE, which callers must handle.
int32_t db_layer_storage_kind(int32_t flags) {
  if ((flags & DB_STORAGE_LONG_RAW) != 0) return DB_STORAGE_LONG_RAW;
  if ((flags & DB_STORAGE_NORMALIZED) != 0) return DB_STORAGE_NORMALIZED;
  if ((flags & DB_STORAGE_WKB) != 0) return DB_STORAGE_WKB;
  if ((flags & DB_STORAGE_SDO_OBJECT) != 0 && (flags & DB_STORAGE_SDO_COLUMN) == 0)
    return DB_STORAGE_SDO_OBJECT;
  if ((flags & DB_STORAGE_BLOB) != 0) return DB_STORAGE_BLOB;
  if ((flags & DB_STORAGE_SDO_COLUMN) != 0) return DB_STORAGE_SDO_COLUMN;
  return TQ_INVALID_LAYER_STORAGE;
}

int db_layers_table_name(const DB_SESSION*, char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "%s.LAYERS", DB_SYSTEM_OWNER);
}
int db_geometry_columns_table_name(char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "%s.GEOMETRY_COLUMNS", DB_SYSTEM_OWNER);
}
int db_metadata_table_name(char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "%s.METADATA", DB_SYSTEM_OWNER);
}
int db_locators_table_name(char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "%s.LOCATORS", DB_SYSTEM_OWNER);
}
int db_raster_columns_table_name(char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "%s.RASTER_COLUMNS", DB_SYSTEM_OWNER);
}
// Oracle folds unquoted identifiers to upper case, so the lower-case spelling matters only to code
// that compares this text directly.
int db_spatial_references_table_name(const DB_SESSION*, char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "%s.spatial_references", DB_SYSTEM_OWNER);
}

int db_layer_feature_table_name(const TQ_LAYERINFO* layer, char* buffer, std::size_t capacity,
                                int qualify) {
  // Emptying the buffer first gives the successful returns below a defined result. Callers must
  // therefore check for an empty name as well as for the return code.
  if (int rc = S_empty(buffer, capacity); rc != 0) return rc;
  if (layer == nullptr) return TQ_SUCCESS;
  // A normalized layer is named after its business table instead of its id, and only in qualified
  // form. With qualify 0 the result is success and an empty name. Other layers give "GIS.F5" or
  // "F5" for id 5.
  if ((layer->layer_flags & DB_STORAGE_NORMALIZED) != 0) {
    if (qualify == 0) return TQ_SUCCESS;
    return S_format(buffer, capacity, "%s.%s_SDOGEOM", layer->owner, layer->table_name);
  }
  return S_id_name(qualify != 0 ? layer->owner : nullptr, "F", layer->layer_id, "", buffer,
                   capacity);
}

// If the layer record cannot be found, the name is still built from the id alone, as "F5" for id
// 5, without an owner and without an error.
int db_feature_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                          char* buffer, std::size_t capacity) {
  TQ_LAYERINFO layer{};
  if (S_layer(session, stream, layer_id, layer))
    return db_layer_feature_table_name(&layer, buffer, capacity, 1);
  return S_id_name(nullptr, "F", layer_id, "", buffer, capacity);
}

// Success does not mean that a name was produced: an unknown layer, or one whose storage kind has
// no case below, leaves the buffer empty.
int db_spatial_index_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                                char* buffer, std::size_t capacity) {
  if (int rc = S_empty(buffer, capacity); rc != 0) return rc;
  TQ_LAYERINFO layer{};
  if (!S_layer(session, stream, layer_id, layer)) return TQ_SUCCESS;
  switch (db_layer_storage_kind(layer.layer_flags)) {
    case DB_STORAGE_LONG_RAW:
    case DB_STORAGE_BLOB:
    case DB_STORAGE_WKB:
    case DB_STORAGE_SDO_OBJECT:
      return S_id_name(layer.owner, "S", layer_id, "", buffer, capacity);
    case DB_STORAGE_NORMALIZED:
      return S_format(buffer, capacity, "%s.%s_SDOINDEX", layer.owner, layer.table_name);
    // Reached for DB_STORAGE_SDO_COLUMN and for TQ_INVALID_LAYER_STORAGE; the buffer was emptied
    // at the top and stays so.
    default:
      return TQ_SUCCESS;
  }
}

int db_sdolayer_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                           const char* table, char* buffer, std::size_t capacity) {
  return S_sdo_table(session, stream, layer_id, table, "_SDOLAYER", buffer, capacity);
}

int db_sdodim_table_name(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                         const char* table, char* buffer, std::size_t capacity) {
  return S_sdo_table(session, stream, layer_id, table, "_SDODIM", buffer, capacity);
}

// The "A" prefix is shared with the adds table and its indexes below. Only the suffix keeps them
// apart when the ids are equal: "A7_IX1" here, "A7" and "A7_ROWID_IX1" there.
int db_shape_index_name(int32_t layer_id, const char* owner, char* buffer, std::size_t capacity) {
  return S_id_name(owner, "A", layer_id, "_IX1", buffer, capacity);
}

int db_layer_qualified_name(const TQ_LAYERINFO* layer, char* buffer, std::size_t capacity) {
  if (layer == nullptr) return S_empty(buffer, capacity);
  return S_format(buffer, capacity, "%s.%s", layer->owner, layer->table_name);
}

int db_adds_table_name(int32_t id, const char* owner, char* buffer, std::size_t capacity) {
  return S_id_name(owner, "A", id, "", buffer, capacity);
}
int db_deletes_table_name(int32_t id, const char* owner, char* buffer, std::size_t capacity) {
  return S_id_name(owner, "D", id, "", buffer, capacity);
}
int db_equivalence_table_name(int32_t id, const char* owner, char* buffer,
                              std::size_t capacity) {
  return S_id_name(owner, "E", id, "", buffer, capacity);
}
int db_row_lock_table_name(int32_t id, const char* owner, char* buffer, std::size_t capacity) {
  return S_id_name(owner, "L", id, "", buffer, capacity);
}
int db_adds_rowid_index_name(int32_t id, const char* owner, char* buffer, std::size_t capacity) {
  return S_id_name(owner, "A", id, "_ROWID_IX1", buffer, capacity);
}
int db_adds_state_index_name(int32_t id, const char* owner, char* buffer, std::size_t capacity) {
  return S_id_name(owner, "A", id, "_VEK_STATE_ID", buffer, capacity);
}
int db_rowid_index_name(int32_t id, const char* owner, char* buffer, std::size_t capacity) {
  return S_id_name(owner, "R", id, "_VEK_ROWID_UK", buffer, capacity);
}
int db_deletes_index_names(int32_t id, const char* owner, char* first, char* second,
                           std::size_t capacity) {
  // If the first name does not fit, the function returns before writing to the second buffer, so
  // neither may be used after an error. Both buffers must have the given capacity.
  if (int rc = S_id_name(owner, "D", id, "_IDX1", first, capacity); rc != 0) return rc;
  return S_id_name(owner, "D", id, "_IDX2", second, capacity);
}

// The kind is an index into kKinds, so kind 1 with id 9 gives "V9_DELETE". A kind outside 0 to 2
// returns before the buffer is written, so its earlier content remains.
int db_imv_trigger_name(int32_t id, int kind, char* buffer, std::size_t capacity) {
  static constexpr const char* kKinds[] = {"_INSERT", "_DELETE", "_UPDATE"};
  if (kind < 0 || kind > 2) return TQ_SUCCESS;
  return S_id_name(nullptr, "V", id, kKinds[kind], buffer, capacity);
}

int db_ras_table_name(DB_SESSION* session, const DB_STREAM*, int32_t id, char* buffer,
                      std::size_t capacity) {
  return S_raster_name(session, id, "VEK_RAS_", buffer, capacity);
}
int db_bnd_table_name(DB_SESSION* session, const DB_STREAM*, int32_t id, char* buffer,
                      std::size_t capacity) {
  return S_raster_name(session, id, "VEK_BND_", buffer, capacity);
}
int db_aux_table_name(DB_SESSION* session, const DB_STREAM*, int32_t id, char* buffer,
                      std::size_t capacity) {
  return S_raster_name(session, id, "VEK_AUX_", buffer, capacity);
}
int db_blk_table_name(DB_SESSION* session, const DB_STREAM*, int32_t id, char* buffer,
                      std::size_t capacity) {
  return S_raster_name(session, id, "VEK_BLK_", buffer, capacity);
}
// Gives the same name as db_blk_table_name when the right owner is passed, but the caller supplies
// that owner and no query runs.
int db_rascol_blk_table_name(const char* owner, int32_t id, char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "%s.VEK_BLK_%d", owner != nullptr ? owner : "", id);
}
int db_blk_index_name(int32_t id, char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "VEK_BLK_%d_UK", id);
}

// The dot is written in every case, with a null part treated as empty text.
int db_qualify_name(const char* first, const char* second, char* buffer, std::size_t capacity) {
  return S_format(buffer, capacity, "%s.%s", first != nullptr ? first : "",
                  second != nullptr ? second : "");
}

int db_adds_index_name(const char* index_name, char* buffer, std::size_t capacity) {
  if (index_name == nullptr || index_name[0] == '\0') return S_empty(buffer, capacity);
  // The precision cuts the name before the suffix is added, so the "_a" is kept however long the
  // index name is. The cast is there because printf expects an int for the star.
  return S_format(buffer, capacity, "%.*s_a", static_cast<int>(kTwinPrefix), index_name);
}

// Splits at the last dot, so "a.b.t" gives owner "A.B" and table "T". The default owner is used
// only when there is no dot at all. The owner and table buffers are written without a null check
// and must hold DB_OWNER_SIZE and DB_TABLE_SIZE bytes; database may be null.
void db_parse_table_name(const DB_SESSION* session, const char* name, const char* default_owner,
                         char* database, char* owner, char* table) {
  if (database != nullptr) database[0] = '\0';
  const std::string_view input = name != nullptr ? name : "";
  const std::size_t dot = input.rfind('.');
  if (dot == std::string_view::npos) {
    S_part(session, default_owner != nullptr ? default_owner : "", owner, DB_OWNER_SIZE);
    S_part(session, input, table, DB_TABLE_SIZE);
    return;
  }
  S_part(session, input.substr(0, dot), owner, DB_OWNER_SIZE);
  S_part(session, input.substr(dot + 1), table, DB_TABLE_SIZE);
}

int db_parse_column_name(const DB_SESSION* session, const char* name, const char* default_owner,
                         char* database, char* owner, char* table, char* column) {
  if (database != nullptr) database[0] = '\0';
  std::string_view input = name != nullptr ? name : "";
  input = input.substr(0, std::min(input.size(), kParseLimit));
  std::size_t dot = input.rfind('.');
  if (dot == std::string_view::npos) {
    // For a bare column the owner and table stay empty and the default owner is not applied.
    // db_column_name_matches relies on the empty table to recognise this case.
    owner[0] = '\0';
    table[0] = '\0';
    S_part(session, input, column, DB_COLUMN_SIZE);
    return TQ_SUCCESS;
  }
  // Names are taken apart from the right: "a.b.c.d" gives column "D", table "C" and owner "A.B".
  // The column goes first, because the next search must see only what stands before its dot.
  S_part(session, input.substr(dot + 1), column, DB_COLUMN_SIZE);
  input = input.substr(0, dot);
  dot = input.rfind('.');
  if (dot == std::string_view::npos) {
    S_part(session, input, table, DB_TABLE_SIZE);
    // The default owner fills in only for the "table.column" form, where a table is named but its
    // owner is not.
    S_part(session, default_owner != nullptr ? default_owner : "", owner, DB_OWNER_SIZE);
    return TQ_SUCCESS;
  }
  S_part(session, input.substr(dot + 1), table, DB_TABLE_SIZE);
  S_part(session, input.substr(0, dot), owner, DB_OWNER_SIZE);
  return TQ_SUCCESS;
}

// Returns 1 for a match and 0 otherwise. Only the client's name is upper-cased; strcmp then
// compares exactly, so owner and table must already be in mapped case. A name without an owner is
// taken to belong to the session's user.
int db_table_name_matches(const DB_SESSION* session, const char* name, const char* owner,
                          const char* table) {
  char parsed_owner[DB_OWNER_SIZE];
  char parsed_table[DB_TABLE_SIZE];
  db_parse_table_name(session, name, session != nullptr ? session->user_name : "", nullptr,
                      parsed_owner, parsed_table);
  return std::strcmp(parsed_owner, owner) == 0 && std::strcmp(parsed_table, table) == 0 ? 1 : 0;
}

int db_column_name_matches(const DB_SESSION* session, const char* name,
                           const char* default_owner, const char* database, const char* owner,
                           const char* table, const char* column) {
  char parsed_database[DB_OWNER_SIZE];
  char parsed_owner[DB_OWNER_SIZE];
  char parsed_table[DB_TABLE_SIZE];
  char parsed_column[DB_COLUMN_SIZE];
  db_parse_column_name(session, name, default_owner, parsed_database, parsed_owner,
                       parsed_table, parsed_column);
  if (std::strcmp(parsed_column, column) != 0) return 0;
  // A bare column name matches on the column alone, whatever the table and owner are. "COL"
  // matches COL in any table, while "T.COL" must also agree on the table and on the default owner.
  if (parsed_table[0] == '\0') return 1;
  if (std::strcmp(parsed_table, table) != 0 || std::strcmp(parsed_owner, owner) != 0) return 0;
  if (parsed_database[0] != '\0' &&
      std::strcmp(parsed_database, database != nullptr ? database : "") != 0)
    return 0;
  return 1;
}

// Doubles each single quote in place, ready for use inside an SQL literal; the surrounding quotes
// are left to the caller. Null input counts as success.
int db_quote_string(char* input, std::size_t capacity) {
  if (input == nullptr) return TQ_SUCCESS;
  // The result can be longer than the input, so it is built apart; writing it directly would
  // overwrite characters not yet read.
  std::string quoted;
  for (const char* p = input; *p != '\0'; ++p) {
    quoted += *p;
    if (*p == '\'') quoted += '\'';
  }
  // The terminator needs a byte too: "O'Neil" has 6 characters and becomes 7, so it needs a
  // capacity of 8. On failure the input is left unchanged.
  if (quoted.size() >= capacity) return TQ_TEXT_BUFFER_TOO_SMALL;
  std::memcpy(input, quoted.c_str(), quoted.size() + 1);
  return TQ_SUCCESS;
}

extern "C" {

// There is no return code, so a name that does not fit shows only as an empty buffer.
void DB_table_make_name(const DB_SESSION*, const char* owner, const char* table, char* buffer) {
  if (buffer == nullptr) return;
  // The hosts size the buffer for an owner, a dot and a table name.
  db_qualify_name(owner, table, buffer, DB_OWNER_SIZE + DB_TABLE_SIZE);
}

void DB_get_qualify_table_name(const TQ_LAYERINFO* layer, char* buffer) {
  if (layer == nullptr || buffer == nullptr) return;
  // A table name that already contains a dot is taken as qualified and copied as it stands, so the
  // owner is not put in front twice. Otherwise the buffer must hold an owner, a dot and a table
  // name.
  if (std::strchr(layer->table_name, '.') != nullptr) {
    vek::db::store(buffer, DB_TABLE_SIZE, layer->table_name);
    return;
  }
  db_layer_qualified_name(layer, buffer, DB_OWNER_SIZE + DB_TABLE_SIZE);
}

int DB_table_parse_name(const DB_SESSION* session, const char* name, char* database,
                        char* owner, char* table) {
  // The internal parser writes to owner and table unchecked, so they are tested here. The database
  // pointer is optional, and a null name yields the session user as owner and an empty table.
  if (session == nullptr || owner == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  db_parse_table_name(session, name, session->user_name, database, owner, table);
  return TQ_SUCCESS;
}

int DB_column_parse_name(const DB_SESSION* session, const char* name, char* database,
                         char* owner, char* table, char* column) {
  // The column parser writes to these three buffers unchecked; a null database pointer is
  // accepted.
  if (session == nullptr || owner == nullptr || table == nullptr || column == nullptr)
    return TQ_NULL_ARGUMENT;
  return db_parse_column_name(session, name, session->user_name, database, owner, table, column);
}

int DB_version_parse_name(const DB_SESSION* session, const char* name, char* owner,
                          char* version) {
  if (session == nullptr || owner == nullptr || version == nullptr) return TQ_NULL_ARGUMENT;
  const std::string_view input = name != nullptr ? name : "";
  const std::size_t dot = input.rfind('.');
  // Without a dot, the session user is the owner and the whole input is the version name.
  const std::string_view owner_part =
      dot == std::string_view::npos ? std::string_view(session->user_name) : input.substr(0, dot);
  const std::string_view version_part =
      dot == std::string_view::npos ? input : input.substr(dot + 1);
  S_part(session, owner_part, owner, DB_OWNER_SIZE);
  // Unlike the owner, the version name skips S_part and keeps its case: "gis.Draft" gives owner
  // "GIS" and version "Draft". Names longer than 63 bytes are cut without an error.
  const std::size_t n = std::min(version_part.size(), kVersionNameSize - 1);
  std::memcpy(version, version_part.data(), n);
  version[n] = '\0';
  return TQ_SUCCESS;
}

}  // extern "C"

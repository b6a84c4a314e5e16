// Column definitions: Oracle's type, precision and scale mapped to the system's column types
// with the fetch buffer and external type of each column, the describe of a select list, and
// the definitions of named columns of a table with their row-id, shape and raster marks.
#include "dblayer/oci8/core/db_coldefs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/core/sql_string.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_names.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

// Oracle's type numbers as a describe returns them; db_map_dbms_to_vek_type refuses a number that
// is not listed here.
enum : int32_t {
  kOraVarchar2 = 1,
  kOraNumber = 2,
  kOraRowid = 11,
  kOraDate = 12,
  kOraLongRaw = 24,
  kOraChar = 96,
  kOraRowidDescriptor = 104,
  kOraNamedType = 108,
  kOraClob = 112,
  kOraBlob = 113
};

// The largest int32_t serves as the size of LONG RAW and LOB columns, which are fetched through a
// buffer of kLobPiece bytes.
constexpr int32_t kUnbounded = 2147483647;
constexpr int32_t kLobPiece = 60000;
constexpr int32_t kRowidSize = 19;
// Oracle reports this scale for FLOAT columns, whose precision counts binary digits; kLog10Of2
// turns those into decimal digits.
constexpr int32_t kFloatScale = -127;
constexpr double kLog10Of2 = 0.30103;

// One row of the type map: type, size and digits go into the column definition, buffer and fetch
// into the caller's separate outputs.
struct Mapped {
  int32_t type;
  int32_t size;
  int16_t digits;
  int32_t buffer;
  int32_t fetch;
};

// The order of the tests decides the result. Precision 0 with scale 0 has to be caught first, or
// the p < 5 test would make it a two-byte integer. NUMBER(4) becomes TQ_SMALLINT, NUMBER(10)
// TQ_INTEGER, NUMBER(6,2) a four-byte TQ_FLOAT and NUMBER(8,2) an eight-byte TQ_DOUBLE. Other
// negative scales fall through to the last line and keep their scale.
Mapped S_map_number(int32_t p, int32_t s) {
  if (s == 0 && p == 0) return {TQ_DOUBLE, 38, 10, 8, SQLT_FLT};
  if (s == 0 && p < 5) return {TQ_SMALLINT, p, 0, 2, SQLT_INT};
  if (s == 0 && (p < 11 || p == 38)) return {TQ_INTEGER, p >= 10 ? 10 : p, 0, 4, SQLT_INT};
  if (s > 0 && p < 7) return {TQ_FLOAT, p, static_cast<int16_t>(s), 4, SQLT_FLT};
  if (s == kFloatScale) {
    // Adding 0.5 rounds to the nearest digit: 126 binary digits give 37.93, so 38 and TQ_DOUBLE;
    // 22 give 6.62, so 7 and TQ_FLOAT.
    const auto digits = static_cast<int32_t>(p * kLog10Of2 + 0.5);
    if (p < 23) return {TQ_FLOAT, digits, 0, 4, SQLT_FLT};
    return {TQ_DOUBLE, digits, 0, 8, SQLT_FLT};
  }
  return {TQ_DOUBLE, p, static_cast<int16_t>(s), 8, SQLT_FLT};
}

// Lengthens a malloc'd array to the given number of entries, at least 1, and resets only the last
// one. If realloc fails the old block is still valid and still in array, so the caller has to free
// it. T must be a type that can be moved bytewise.
template <typename T>
bool S_grow(T*& array, std::size_t entries) {
  auto* grown = static_cast<T*>(std::realloc(array, entries * sizeof(T)));
  if (grown == nullptr) return false;
  array = grown;
  array[entries - 1] = T{};
  return true;
}

// Accepts arrays that were never allocated, since free ignores null; db_describe_select relies on
// this when its first growth fails.
void S_release(TQ_COLUMN_DEF*& definitions, int32_t*& sizes, int32_t*& types) {
  std::free(definitions);
  std::free(sizes);
  std::free(types);
  definitions = nullptr;
  sizes = nullptr;
  types = nullptr;
}

void S_store_error(DB_SESSION* session, DB_STREAM* stream, const DB_OCI_ERROR& error) {
  if (stream != nullptr)
    db_stream_set_dbms_error(stream, error);
  else
    db_set_dbms_error(session, error);
}

// Builds "SELECT a, b FROM t" from the checked names, prepares it and has db_describe_select
// describe the select list; no row is fetched here. The described columns are then marked from the
// registration and from the stream's layer and raster column. The outputs are written only at the
// end, so an earlier return leaves them as the entry point cleared them.
int S_column_defs(DB_SESSION* session, DB_STREAM* stream, const char* table,
                  const TQ_REGINFO* registration, int16_t column_count, char** column_names,
                  TQ_COLUMN_DEF** definitions, TQ_LAYERINFO*** layers) {
  // Names go into the statement's input: only identifiers, checked before anything runs.
  if (column_count <= 0 || !db_is_sql_table_name(table)) return TQ_INVALID_ARGUMENT;
  for (int16_t i = 0; i < column_count; ++i)
    if (!db_is_sql_identifier(column_names[i])) return TQ_INVALID_ARGUMENT;

  SQL_STRING sql;
  sql_string_init(&sql);
  vek::db::SqlStringGuard guard(sql);
  int rc = sql_string_append(&sql, "SELECT ");
  for (int16_t i = 0; rc == 0 && i < column_count; ++i) {
    if (i > 0) rc = sql_string_append(&sql, ", ");
    if (rc == 0) rc = sql_string_append(&sql, column_names[i]);
  }
  if (rc == 0) rc = sql_string_append(&sql, " FROM ");
  if (rc == 0) rc = sql_string_append(&sql, table);
  if (rc != 0) return rc;

  DB_SDA sda;
  db_sda_init(session, &sda);
  rc = db_stream_prepare_stmt(stream, &sda, sql.text);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  if (rc == 0) {
    // The fetch sizes and types matter only to a caller that goes on to fetch, so they are dropped
    // at once; after a failed describe both are null.
    int32_t* sizes = nullptr;
    int32_t* types = nullptr;
    rc = db_describe_select(session, stream, &sda, &count, &defs, &sizes, &types);
    std::free(sizes);
    std::free(types);
  }
  // Released before rc is looked at, so success and failure both pass through it.
  db_sda_free(&sda);
  if (rc != 0) return rc;

  TQ_LAYERINFO** layer_pointers = nullptr;
  if (layers != nullptr) {
    // Zeroed, so each column that is not the layer's spatial column keeps a null layer pointer.
    layer_pointers = static_cast<TQ_LAYERINFO**>(
        std::calloc(static_cast<std::size_t>(count), sizeof(TQ_LAYERINFO*)));
    if (layer_pointers == nullptr) {
      std::free(defs);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
  }
  // With no registration the flags are 0, and the flag tests below then keep registration from
  // being dereferenced.
  const int32_t flags = registration != nullptr ? registration->object_flags : 0;
  for (int16_t i = 0; i < count; ++i) {
    TQ_COLUMN_DEF& def = defs[i];
    def.row_id_type = TQ_ROWID_NONE;
    if ((flags & TQ_REG_ROWID_COLUMN) != 0 &&
        std::strcmp(def.column_name, registration->rowid_column) == 0)
      def.row_id_type = (flags & TQ_REG_ROWID_BY_VEK) != 0 ? TQ_ROWID_VEK : TQ_ROWID_USER;
    // The spatial column is marked only when the caller asked for layers and the stream has one.
    if (stream != nullptr && (flags & TQ_REG_LAYER_TABLE) != 0 && layer_pointers != nullptr &&
        stream->layer != nullptr) {
      const bool sdo_column = (stream->layer->layer_flags & DB_STORAGE_SDO_COLUMN) != 0;
      // With SDO storage the column is an Oracle object that the map already calls TQ_SHAPE;
      // otherwise it must have been described as TQ_INTEGER. A column of the right name but
      // another type is left as it is.
      const int32_t candidate = sdo_column ? TQ_SHAPE : TQ_INTEGER;
      if (def.column_type == candidate && db_stream_is_spatial_column(stream, def.column_name)) {
        def.column_type = TQ_SHAPE;
        def.size = 0;
        def.decimal_digits = 0;
        // A borrowed pointer to the stream's layer, not a copy: the caller may free the array but
        // not what it points to.
        layer_pointers[i] = stream->layer;
      }
    }
    // Decided by name alone, whatever type was described, and after the shape test, so the raster
    // mark would win if both applied.
    if (stream != nullptr && (flags & TQ_REG_RASTER_COLUMN) != 0 &&
        db_stream_is_raster_column(stream, def.column_name)) {
      def.column_type = TQ_RASTER;
      def.size = 0;
      def.decimal_digits = 0;
    }
  }
  *definitions = defs;
  if (layers != nullptr) *layers = layer_pointers;
  return TQ_SUCCESS;
}

}  // namespace

// An empty name fails because its first byte is the terminator. A first byte of 0x80 or above
// counts as a letter, so names in national character sets pass, while a leading digit or
// underscore does not.
int db_is_sql_identifier(const char* name) {
  if (name == nullptr || TQS_name_check(name, 1) != 0) return 0;
  const auto first = static_cast<unsigned char>(name[0]);
  if (std::isalpha(first) == 0 && first < 0x80) return 0;
  // Unquoted in SQL, a hyphen would read as a minus sign, and two of them would start a comment.
  return std::strchr(name, '-') == nullptr ? 1 : 0;
}

// Checks each part between dots, so "A.B" tests "A" and then "B". A leading, trailing or doubled
// dot yields an empty part, which db_is_sql_identifier refuses. The number of parts is not
// limited.
int db_is_sql_table_name(const char* name) {
  if (name == nullptr) return 0;
  const std::string_view input(name);
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = input.find('.', from);
    const std::string part(input.substr(from, dot == std::string_view::npos ? input.npos
                                                                           : dot - from));
    if (db_is_sql_identifier(part.c_str()) == 0) return 0;
    if (dot == std::string_view::npos) return 1;
    from = dot + 1;
  }
}

// The buffer size and fetch type are written only on success; for an unmapped type they keep the
// values the caller had in them.
int db_map_dbms_to_vek_type(const char* name, int32_t dbms_type, int32_t data_size,
                            int32_t precision, int32_t scale, int32_t nullable,
                            TQ_COLUMN_DEF* definition, int32_t* buffer_size,
                            int32_t* fetch_type) {
  vek::db::store(definition->column_name, sizeof definition->column_name, name);
  definition->nulls_allowed = nullable != 0 ? 1 : 0;
  Mapped m{};
  switch (dbms_type) {
    case kOraVarchar2:
    case kOraChar:
      // SQLT_STR ends the text with a NUL, hence the extra byte: VARCHAR2(30) has size 30 and a
      // buffer of 31.
      m = {TQ_STRING, data_size, 0, data_size + 1, SQLT_STR};
      break;
    case kOraRowid:
    case kOraRowidDescriptor:
      // A row id is fetched as text; here size and buffer are the same, with no byte added.
      m = {TQ_STRING, kRowidSize, 0, kRowidSize, SQLT_STR};
      break;
    case kOraDate:
      // The seven bytes of Oracle's DATE format, which db_date_to_tm unpacks.
      m = {TQ_DATE, 0, 0, 7, SQLT_DAT};
      break;
    case kOraLongRaw:
      m = {TQ_BLOB, kUnbounded, 0, kLobPiece, SQLT_LBI};
      break;
    case kOraNamedType:
      m = {TQ_SHAPE, data_size, 0, data_size, SQLT_NTY};
      break;
    case kOraClob:
      m = {TQ_BLOB, kUnbounded, 0, kLobPiece, SQLT_CLOB};
      break;
    case kOraBlob:
      m = {TQ_BLOB, kUnbounded, 0, kLobPiece, SQLT_BLOB};
      break;
    case kOraNumber:
      m = S_map_number(precision, scale);
      break;
    default:
      TQS_print_debug(stderr, "db_map_dbms_to_vek_type::Error in converting Oracle type = %d\n",
                      dbms_type);
      return TQ_INVALID_DBMS_TYPE;
  }
  definition->column_type = m.type;
  definition->size = m.size;
  definition->decimal_digits = m.digits;
  *buffer_size = m.buffer;
  *fetch_type = m.fetch;
  return TQ_SUCCESS;
}

// Describes columns by position until define_slots is reached, lengthening the three arrays by one
// entry for each. The outputs are set only after the last column, so a failure part-way frees
// everything and hands out nothing.
int db_describe_select(DB_SESSION* session, DB_STREAM* stream, DB_SDA* sda, int16_t* count,
                       TQ_COLUMN_DEF** definitions, int32_t** buffer_sizes,
                       int32_t** fetch_types) {
  *count = 0;
  *definitions = nullptr;
  *buffer_sizes = nullptr;
  *fetch_types = nullptr;
  TQ_COLUMN_DEF* defs = nullptr;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  for (int32_t i = 1;; ++i) {
    const auto entries = static_cast<std::size_t>(i);
    // If a later growth fails, the arrays differ in length; that does no harm, since they are only
    // freed after it.
    if (!S_grow(defs, entries) || !S_grow(sizes, entries) || !S_grow(types, entries)) {
      S_release(defs, sizes, types);
      db_sda_free(sda);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    DB_COLUMN_DESC desc{};
    const int rc = db_sda_describe_column(sda, &desc, i);
    // If even position 1 is not in the select list, the statement has none. No DBMS error is
    // recorded for this; the same Oracle error at a later position goes through the general path
    // below.
    if (rc == DB_ORA_NOT_IN_SELECT_LIST && i == 1) {
      S_release(defs, sizes, types);
      return TQ_NOT_A_SELECT;
    }
    if (rc != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      if (error.ora_code != DB_ORA_TABLE_NOT_FOUND && error.ora_code != DB_ORA_COLUMN_NOT_FOUND)
        TQS_print_debug(stderr, "db_describe_select describe error (%d), column %d.\n",
                        error.ora_code, i);
      // The two not-found errors are stored like the others; they just skip the debug line above
      // and get return codes of their own.
      S_store_error(session, stream, error);
      S_release(defs, sizes, types);
      if (error.ora_code == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
      if (error.ora_code == DB_ORA_COLUMN_NOT_FOUND) return TQ_COLUMN_NOEXIST;
      return TQ_DBMS_ERROR;
    }
    // The name is used as a C string below, so it is ended here, within the buffer and after at
    // most 31 bytes: a length of 40 puts the terminator at index 31.
    const std::size_t name_length =
        std::min<std::size_t>({desc.name_length, sizeof desc.name - 1, 31});
    desc.name[name_length] = '\0';
    // Positions start at 1 and the arrays at 0, so column i fills entry i - 1.
    const int mapped = db_map_dbms_to_vek_type(desc.name, desc.data_type, desc.data_size,
                                               desc.precision, desc.scale, desc.nullable,
                                               &defs[i - 1], &sizes[i - 1], &types[i - 1]);
    if (mapped != 0) {
      TQS_print_debug(stderr, "db_describe_select::Error converting column %d\n", i);
      S_release(defs, sizes, types);
      return mapped;
    }
    // Tested after the column is mapped, so a successful call always returns at least one column.
    if (i >= sda->define_slots) {
      *count = static_cast<int16_t>(i);
      *definitions = defs;
      *buffer_sizes = sizes;
      *fetch_types = types;
      return TQ_SUCCESS;
    }
  }
}

// Clears the outputs before any work, so the caller finds null in them after a later failure. A
// null layers means that the layer pointers are not wanted. The stream is tested for null before
// its fields are read, and describe errors then go to the session.
extern "C" int DB_table_get_column_defs(DB_SESSION* session, DB_STREAM* stream,
                                        const char* table, const TQ_REGINFO* registration,
                                        int16_t column_count, char** column_names,
                                        TQ_COLUMN_DEF** definitions, TQ_LAYERINFO*** layers) {
  if (session == nullptr || table == nullptr || column_names == nullptr ||
      definitions == nullptr)
    return TQ_NULL_ARGUMENT;
  *definitions = nullptr;
  if (layers != nullptr) *layers = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_column_defs(session, stream, table, registration, column_count, column_names,
                         definitions, layers);
  });
}

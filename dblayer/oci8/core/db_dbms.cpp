// What the DBMS is and can do, as the hosts and clients are told; the Oracle error map of the
// feature and version paths; Oracle DATE conversion; the library's release; and the small
// stream operations on a stream's layer, raster column, feature ids and pending LONG fetch.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "vek/db_dbms.h"
#include "vek/db_layer.h"
#include "vek/tq_reginfo.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

// A name's position is its meaning, with "NONE" holding the place of a function that has no name,
// so entries may not be moved or dropped. There must be as many as DB_DBMS_FUNCTION_COUNT: a
// missing one would be a null pointer that S_name_list copies from.
constexpr const char* kFunctionNames[DB_DBMS_FUNCTION_COUNT] = {
    "UPPER",  "LOWER", "CONCAT", "ASCII", "LENGTH", "LENGTHB",  "CHR",    "LTRIM",  "RTRIM",
    "SUBSTR", "SUBSTRB", "SOUNDEX", "NONE", "NONE", "CEIL",    "FLOOR",  "ROUND",  "LN",
    "NONE",   "LOG",   "MOD",    "POWER", "SIGN",   "TRUNC",    "SINH",   "COSH",   "TANH",
    "NONE",   "NONE",  "NONE",   "NONE",  "SIN",    "COS",      "TAN",    "NONE",   "NONE",
    "NONE",   "ABS",   "VARIANCE", "STDDEV", "AVG", "COUNT",    "MAX",    "MIN",    "SUM",
    "NONE",   "NONE",  "CAST",   "USER",  "%",      "_",        "\"",     "\"",     "NONE",
    "NONE",   "ESCAPE", ""};

// Held in exactly these spellings.
constexpr const char* kReservedWords[DB_DBMS_KEYWORD_COUNT] = {
    "ACCESS",     "ADD",        "ALL",       "ALTER",      "AND",        "ANY",
    "AS",         "ASC",        "AUDIT",     "AVG",        "BETWEEN",    "BY",
    "CHAR",       "CHARACTER",  "CHECK",     "CLUSTER",    "COLUMN",     "COMMENT",
    "COMPRESS",   "CONECT",     "CREATE",    "CURRENT",    "DATE",       "DECIMAL",
    "DEFAULT",    "DELETE",     "DESC",      "DISTINCT",   "DROP",       "ELSE",
    "EXCLUSIVE",  "EXEC",       "EXISTS",    "FETCH",      "FILE",       "FLOAT",
    "FOR",        "FROM",       "GRANT",     "GROUP",      "HAVING",     "IDENTIFIED",
    "IMMEDIATE",  "IN",         "INCREMENT", "INDEX",      "INITIAL",    "INSERT",
    "INTEGER",    "INTERSECT",  "INTO",      "IS",         "LEVEL",      "LIKE",
    "LOCK",       "LONG",       "MAXEXTENT", "MINUS",      "MODE",       "MODIFY",
    "NOAUDIT",    "NOCOMPRESS", "NOT",       "NOWAIT",     "NULL",       "NUMERER",
    "OF",         "OFFLINE",    "ON",        "ONLINE",     "OPTION",     "OR",
    "ORDER",      "PLI",        "PCTREE",    "PRIOR",      "PRIVILEGES", "PUBLIC",
    "RAW",        "RENAME",     "RESOURCE",  "REVOKE",     "ROW",        "ROWID",
    "ROWLABEL",   "ROWNUM",     "ROWS",      "SELECT",     "SESSION",    "SET",
    "SHARE",      "SIZE",       "SMALLINT",  "START",      "SUCCESSFUL", "SYNONYM",
    "SYSDATE",    "TABLE",      "THEN",      "TO",         "TRIGGER",    "UID",
    "UNION",      "UNIQUE",     "UPDATE",    "USER",       "VALIDATE",   "VALUES",
    "VARCHAR",    "VARCHAR2",   "VIEW",      "WHENEVER",   "WHERE",      "WITH"};

// Indexed by the attribute number given to DB_dbms_shape_attr_name_resolve. The kAttr constants
// below are positions in this table (ENTITY is 1, AREA 10, LEN 11, FID 13) and have to move with
// it.
constexpr const char* kShapeAttributes[DB_DBMS_SHAPE_ATTR_COUNT] = {
    "NUMOFPTS", "ENTITY",      "EMINX",       "EMAXX", "EMINY", "EMAXY",     "EMINZ",
    "EMAXZ",    "MIN_MEASURE", "MAX_MEASURE", "AREA",  "LEN",   "ANNO_TEXT", "FID"};

constexpr int32_t kQualifyRules = 53;
constexpr int32_t kProperties = 0x6B;
constexpr int32_t kAttrEntity = 1;
constexpr int32_t kAttrArea = 10;
constexpr int32_t kAttrLength = 11;
constexpr int32_t kAttrFid = 13;
constexpr int32_t kRegSdoRowid = 0x80;
constexpr std::size_t kNameSlot = 32;
constexpr std::size_t kLongPiece = 60000;

// The release of this build and the revision identifier the build embeds.
constexpr const char* kReleaseText = "(Service Pack 1) Oracle 806";
constexpr const char* kBuildDate = "Thu Jun 14 09:40:34 PDT 2001";
// db_build_number_text cuts the build number out of this text, and needs the "1." and the blank
// after the number to find it.
constexpr const char* kRevisionId = "$Revision: 1.860 $";

// A list of malloc'd 32-byte names in a malloc'd array; on failure nothing stays allocated.
int S_name_list(const char* const* source, int32_t n, char*** out) {
  auto** list = static_cast<char**>(std::calloc(static_cast<std::size_t>(n), sizeof(char*)));
  if (list == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  for (int32_t i = 0; i < n; ++i) {
    list[i] = static_cast<char*>(std::calloc(kNameSlot, 1));
    if (list[i] == nullptr) {
      // Entry i itself is null, so only those before it are freed; out has not been written yet.
      for (int32_t j = 0; j < i; ++j) std::free(list[j]);
      std::free(list);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    vek::db::store(list[i], kNameSlot, source[i]);
  }
  *out = list;
  return TQ_SUCCESS;
}

}  // namespace

// From "$Revision: 1.860 $" it takes what follows "1." up to the next blank, giving " Build 860".
// Without a "1." the number stays empty and the result is " Build " alone.
std::string db_build_number_text() {
  const std::string_view id(kRevisionId);
  std::string number;
  if (const std::size_t at = id.find("1."); at != std::string_view::npos) {
    const std::string_view rest = id.substr(at + 2);
    number = rest.substr(0, rest.find(' '));
  }
  return " Build " + number;
}

// The first two codes are compared with their sign as given, the rest by magnitude, so 942 and
// -942 both give TQ_LAYER_NOEXIST. db_describe_select answers the same Oracle error with
// TQ_TABLE_NOEXIST, so the two paths are not interchangeable.
int db_map_dbms_error(DB_SESSION* session, int32_t ora) {
  int code = TQ_DBMS_ERROR;
  if (ora == DB_ORA_NO_DATA) {
    code = TQ_FINISHED;
  } else if (ora == DB_ORA_NAME_IN_USE) {
    code = TQ_TABLE_EXISTS;
  } else {
    const int32_t positive = ora < 0 ? -ora : ora;
    switch (positive) {
      case 0: code = TQ_SUCCESS; break;
      case DB_ORA_COLUMN_NOT_FOUND:
      case DB_ORA_INVALID_OPERATOR: code = TQ_INVALID_SQL; break;
      case DB_ORA_TABLE_NOT_FOUND: code = TQ_LAYER_NOEXIST; break;
      case DB_ORA_NULL_FETCHED:
      case DB_ORA_COLUMN_EXISTS: code = TQ_FINISHED; break;
      case DB_ORA_INDEX_NOT_FOUND: code = TQ_INDEX_NOEXIST; break;
      default: code = TQ_DBMS_ERROR; break;
    }
  }
  // Stored without its sign and on every call with a session, so an ora of 0 overwrites the code
  // of an earlier error.
  if (session != nullptr) session->xerr.dbms_code = ora < 0 ? -ora : ora;
  return code;
}

// Reads seven bytes: century and year of the century, each plus 100, then month and day as they
// are, then hour, minute and second, each plus 1. The bytes 120 101 6 14 10 41 35 are 14 June
// 2001, 09:40:34, which gives tm_year 101 and tm_mon 5.
void db_date_to_tm(const unsigned char* date, struct tm* out) {
  *out = tm{};
  const int year = (date[0] - 100) * 100 + (date[1] - 100);
  out->tm_year = year - 1900;
  out->tm_mon = date[2] - 1;
  out->tm_mday = date[3];
  out->tm_hour = date[4] - 1;
  out->tm_min = date[5] - 1;
  out->tm_sec = date[6] - 1;
  // A DATE says nothing about daylight saving time; a negative value leaves the question to
  // mktime.
  out->tm_isdst = -1;
  // Both helpers get the month counted from 1 and the full year, not the tm values; the day of the
  // year is then lowered to tm's count from 0.
  out->tm_wday = TQS_get_day_of_week(date[2], date[3], year);
  out->tm_yday = TQS_get_day_of_year(date[2], date[3], year) - 1;
}

// The reverse of db_date_to_tm: 2001 becomes the bytes 120 and 101. Nothing is normalised, so the
// fields must already be in range, and date needs room for seven bytes. The weekday, day of the
// year and daylight saving flag are not read.
void db_tm_to_date(const struct tm* in, unsigned char* date) {
  const int year = in->tm_year + 1900;
  date[0] = static_cast<unsigned char>(year / 100 + 100);
  date[1] = static_cast<unsigned char>(year % 100 + 100);
  date[2] = static_cast<unsigned char>(in->tm_mon + 1);
  date[3] = static_cast<unsigned char>(in->tm_mday);
  date[4] = static_cast<unsigned char>(in->tm_hour + 1);
  date[5] = static_cast<unsigned char>(in->tm_min + 1);
  date[6] = static_cast<unsigned char>(in->tm_sec + 1);
}

namespace {

// Splits the name and compares its parts exactly, case included. The column part has to match
// first; owner and table count only if the name carried a table.
int S_is_column(const DB_STREAM* stream, const char* name, const char* owner, const char* table,
                const char* column) {
  if (stream == nullptr || name == nullptr) return 0;
  char parsed_owner[DB_OWNER_SIZE];
  char parsed_table[DB_TABLE_SIZE];
  char parsed_column[DB_COLUMN_SIZE];
  db_parse_column_name(stream->session, name, stream->default_owner, nullptr, parsed_owner,
                       parsed_table, parsed_column);
  if (std::strcmp(parsed_column, column) != 0) return 0;
  // A bare column name has no table to compare, so the column match is enough.
  if (parsed_table[0] == '\0') return 1;
  return std::strcmp(parsed_owner, owner) == 0 && std::strcmp(parsed_table, table) == 0 ? 1 : 0;
}

}  // namespace

// Compares with the names in the stream's attributes, whose column DB_stream_set_layer fills in;
// the raster test below uses a separate set of names.
int db_stream_is_spatial_column(const DB_STREAM* stream, const char* name) {
  if (stream == nullptr) return 0;
  const DB_STREAM_ATTRIBUTES& a = stream->attributes;
  return S_is_column(stream, name, a.owner, a.table, a.column);
}

int db_stream_is_raster_column(const DB_STREAM* stream, const char* name) {
  if (stream == nullptr) return 0;
  const DB_STREAM_RASTER& r = stream->raster;
  return S_is_column(stream, name, r.owner, r.table, r.column);
}

// Hands on whatever the host's callback returns. A stream without a layer asks with layer id 0,
// and without a callback the answer is TQ_FAILURE.
int32_t db_stream_next_feature_id(DB_STREAM* stream, int32_t count) {
  if (stream == nullptr || stream->session == nullptr) return TQ_FAILURE;
  const DB_HOST_CONFIG& host = stream->session->host_config;
  if (host.next_fid_callback == nullptr) return TQ_FAILURE;
  const int32_t layer_id = stream->layer != nullptr ? stream->layer->layer_id : 0;
  return host.next_fid_callback(host.host_user_data, layer_id, count);
}

// Reads the rest of a half-fetched LONG into a throwaway buffer until Oracle stops asking for
// more. When no piece is pending it returns at once, without allocating. Otherwise the result is
// the status of the last fetch, which may be an error. The stream must not be null.
int db_stream_close_long(DB_STREAM* stream) {
  DB_STREAM_LONG& l = stream->long_fetch;
  if (l.status != DB_ORA_NEED_DATA) return TQ_SUCCESS;
  void* buffer = std::malloc(kLongPiece);
  if (buffer == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  uint32_t length = kLongPiece;
  while (l.status == DB_ORA_NEED_DATA) {
    // The length is passed by address and may come back as the size of the piece just read, so it
    // is set to the full size before each piece.
    length = kLongPiece;
    if (int rc = db_sda_set_piece(&l.sda, buffer, kLongPiece, nullptr, &length, nullptr);
        rc != 0) {
      // The status still says that data is needed, so a later call takes up the draining again.
      std::free(buffer);
      return rc;
    }
    l.status = db_sda_fetch_stmt(&l.sda, 1);
  }
  std::free(buffer);
  return l.status;
}

extern "C" {

// Copies six letters and the terminator, so name needs at least seven bytes.
int DB_dbms_get_name(char* name) {
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  std::memcpy(name, "Oracle", 7);
  return TQ_SUCCESS;
}

// The count is written before names is checked, so a call with null names still learns it,
// although it returns TQ_INVALID_ARGUMENT. On success the caller owns the array and each string in
// it.
int DB_dbms_get_function_name(int32_t* count, char*** names) {
  if (count == nullptr) return TQ_NULL_ARGUMENT;
  *count = DB_DBMS_FUNCTION_COUNT;
  if (names == nullptr) return TQ_INVALID_ARGUMENT;
  *names = nullptr;
  if (int rc = S_name_list(kFunctionNames, DB_DBMS_FUNCTION_COUNT, names); rc != 0) {
    *count = 0;
    return rc;
  }
  return TQ_SUCCESS;
}

int DB_dbms_get_qualify_rules(int32_t* rules, char* separators) {
  if (rules == nullptr || separators == nullptr) return TQ_INVALID_ARGUMENT;
  *rules = kQualifyRules;
  // Three separator characters and the terminator, so the caller's buffer needs four bytes.
  std::memcpy(separators, " ..", 4);
  return TQ_SUCCESS;
}

int32_t DB_dbms_get_properties(void) { return kProperties; }

// Needs both pointers, unlike the function list, which can be asked for its count alone. The
// caller frees each word and then the array.
int DB_dbms_get_reserved_keyword_list(int32_t* count, char*** words) {
  if (count == nullptr || words == nullptr) return TQ_INVALID_ARGUMENT;
  *count = DB_DBMS_KEYWORD_COUNT;
  *words = nullptr;
  if (int rc = S_name_list(kReservedWords, DB_DBMS_KEYWORD_COUNT, words); rc != 0) {
    *count = 0;
    return rc;
  }
  return TQ_SUCCESS;
}

int DB_dbms_get_nlsenv(char* name) {
  if (name == nullptr) return TQ_NULL_ARGUMENT;
  // Copies nine bytes, terminator included: the environment variable from which Oracle clients
  // take language and character set.
  std::memcpy(name, "NLS_LANG", 9);
  return TQ_SUCCESS;
}

int DB_dbms_is_case_sensitive(void) { return 0; }

// Gives the index range but only empty names, as the real ones depend on how a layer is stored;
// DB_dbms_shape_attr_name_resolve finds them one at a time. The caller's array needs
// DB_DBMS_SHAPE_ATTR_COUNT rows.
int DB_dbms_shape_attr_name(int32_t* first, int32_t* count, char (*names)[32]) {
  if (first == nullptr || count == nullptr || names == nullptr) return TQ_NULL_ARGUMENT;
  *first = 0;
  *count = DB_DBMS_SHAPE_ATTR_COUNT;
  for (int i = 0; i < DB_DBMS_SHAPE_ATTR_COUNT; ++i) names[i][0] = '\0';
  return TQ_SUCCESS;
}

// Looks up the table's layer and names the attribute according to its storage. The caller's name
// buffer must hold 64 bytes, the capacity used for every write below.
int DB_dbms_shape_attr_name_resolve(DB_SESSION* session, const char* table,
                                    const char* spatial_column, int32_t index, char* name) {
  if (session == nullptr || table == nullptr || name == nullptr) return TQ_NULL_ARGUMENT;
  if (index < 0 || index >= DB_DBMS_SHAPE_ATTR_COUNT) return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    TQ_LAYERINFO* cached = nullptr;
    if (int rc = DB_layer_get_info_by_table_name(session, nullptr, table, spatial_column,
                                                 session->user_name, &cached);
        rc != 0)
      return rc;
    const TQ_LAYERINFO& layer = *cached;
    const char* column = layer.spatial_column;
    constexpr std::size_t kNameCapacity = 64;
    // In normalized storage only the entity and the feature id have columns of their own. Area and
    // length skip this block and get the general form at the end; any other attribute is refused.
    if ((layer.layer_flags & DB_STORAGE_NORMALIZED) != 0 && index != kAttrArea &&
        index != kAttrLength) {
      if (index == kAttrEntity)
        return std::snprintf(name, kNameCapacity, "%s.%s", column, "SDO_ETYPE") > 0
                   ? static_cast<int>(TQ_SUCCESS)
                   : static_cast<int>(TQ_FAILURE);
      if (index == kAttrFid)
        return std::snprintf(name, kNameCapacity, "%s.%s", column, "SDO_GID") > 0
                   ? static_cast<int>(TQ_SUCCESS)
                   : static_cast<int>(TQ_FAILURE);
      TQS_print_debug(stderr, "Error: DB_dbms_shape_attr_name_resolve (%d).\n",
                      TQ_INVALID_ARGUMENT);
      return static_cast<int>(TQ_INVALID_ARGUMENT);
    }
    // With an SDO column the feature id is the table's row-id column, so its name comes from the
    // host's registration and carries no spatial column in front.
    if ((layer.layer_flags & DB_STORAGE_SDO_COLUMN) != 0 && index == kAttrFid) {
      const DB_HOST_CONFIG& host = session->host_config;
      TQ_REGINFO registration{};
      char qualified[DB_OWNER_SIZE + DB_TABLE_SIZE];
      db_layer_qualified_name(&layer, qualified, sizeof qualified);
      if (int rc = host.registration_callback(host.host_user_data, qualified, &registration);
          rc != 0)
        return rc;
      vek::db::store(name, kNameCapacity,
                     (registration.object_flags & kRegSdoRowid) != 0 ? "TQ_SDO_ROWID"
                                                                     : registration.rowid_column);
      return static_cast<int>(TQ_SUCCESS);
    }
    // The general form: for a spatial column SHAPE, index 2 gives "SHAPE.EMINX".
    std::snprintf(name, kNameCapacity, "%s.%s", column, kShapeAttributes[index]);
    return static_cast<int>(TQ_SUCCESS);
  });
}

// Each output may be null if it is not wanted; the others need DB_DBMS_REV_TEXT_SIZE bytes.
void DB_dbms_get_rev(char* release, char* build_date, char* build_number) {
  if (release != nullptr) vek::db::store(release, DB_DBMS_REV_TEXT_SIZE, kReleaseText);
  if (build_date != nullptr) vek::db::store(build_date, DB_DBMS_REV_TEXT_SIZE, kBuildDate);
  if (build_number != nullptr)
    vek::db::store(build_number, DB_DBMS_REV_TEXT_SIZE, db_build_number_text().c_str());
}

// Works with the two functions below: the current database is an empty name, the list has no
// entries to free, and switching is refused as unsupported.
void DB_database_get_current(DB_SESSION*, char* name) {
  if (name != nullptr) name[0] = '\0';
}

int DB_database_list(DB_SESSION*, int32_t* count, char*** list) {
  if (count != nullptr) *count = 0;
  if (list != nullptr) *list = nullptr;
  return TQ_SUCCESS;
}

int DB_database_use(DB_SESSION*, const char*) { return TQ_DBMS_NOT_SUPPORTED; }

// Looks up the table's layer and makes it the stream's. A failed lookup returns before the
// assignments here.
int DB_stream_set_layer(DB_STREAM* stream, const char* table, const char* default_owner) {
  if (stream == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    TQ_LAYERINFO* layer = nullptr;
    if (int rc = DB_layer_get_info_by_table_name(stream->session, stream, table, nullptr,
                                                 default_owner, &layer);
        rc != 0)
      return rc;
    // The stream keeps the pointer itself, while the column name is copied so that
    // db_stream_is_spatial_column can compare with it.
    stream->layer = layer;
    vek::db::store(stream->attributes.column, sizeof stream->attributes.column,
                   layer->spatial_column);
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_stream_get_rastercolumn_id(const DB_STREAM* stream, int32_t* id) {
  if (stream == nullptr || id == nullptr) return TQ_NULL_ARGUMENT;
  *id = stream->raster.raster_column_id;
  return TQ_SUCCESS;
}

// Stores the id as given, without checking that such a raster column exists.
int DB_stream_set_rastercolumn_id(DB_STREAM* stream, int32_t id) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  stream->raster.raster_column_id = id;
  return TQ_SUCCESS;
}

}  // extern "C"

// Helpers of the loaders: entity masks, SQL keywords and column definitions.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <cstdlib>
#include <string>

#include "outside/vekapi/names.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_layerinfo_api.h"
#include "vekapi/tqs_layer.h"

namespace {

// The reserved words of the DBMS's SQL, upper case, sorted.
constexpr const char* kKeywords[] = {
    "ACCESS",    "ADD",      "ALL",        "ALTER",      "AND",      "ANY",        "AS",
    "ASC",       "AUDIT",    "BETWEEN",    "BY",         "CHAR",     "CHECK",      "CLUSTER",
    "COLUMN",    "COMMENT",  "COMPRESS",   "CONNECT",    "CREATE",   "CURRENT",    "DATE",
    "DECIMAL",   "DEFAULT",  "DELETE",     "DESC",       "DISTINCT", "DROP",       "ELSE",
    "EXCLUSIVE", "EXISTS",   "FILE",       "FLOAT",      "FOR",      "FROM",       "GRANT",
    "GROUP",     "HAVING",   "IDENTIFIED", "IMMEDIATE",  "IN",       "INCREMENT",  "INDEX",
    "INITIAL",   "INSERT",   "INTEGER",    "INTERSECT",  "INTO",     "IS",         "LEVEL",
    "LIKE",      "LOCK",     "LONG",       "MAXEXTENTS", "MINUS",    "MLSLABEL",   "MODE",
    "MODIFY",    "NOAUDIT",  "NOCOMPRESS", "NOT",        "NOWAIT",   "NULL",       "NUMBER",
    "OF",        "OFFLINE",  "ON",         "ONLINE",     "OPTION",   "OR",         "ORDER",
    "PCTFREE",   "PRIOR",    "PRIVILEGES", "PUBLIC",     "RAW",      "RENAME",     "RESOURCE",
    "REVOKE",    "ROW",      "ROWID",      "ROWNUM",     "ROWS",     "SELECT",     "SESSION",
    "SET",       "SHARE",    "SIZE",       "SMALLINT",   "START",    "SUCCESSFUL", "SYNONYM",
    "SYSDATE",   "TABLE",    "THEN",       "TO",         "TRIGGER",  "UID",        "UNION",
    "UNIQUE",    "UPDATE",   "USER",       "VALIDATE",   "VALUES",   "VARCHAR",    "VARCHAR2",
    "VIEW",      "WHENEVER", "WHERE",      "WITH",
};

// The lookup in TQS_ColType_Int2Chr subtracts 1 from the type code, so the order here must follow
// the codes from TQ_SMALLINT up to TQ_RASTER without a gap. A new type needs its name at the
// matching place and a new upper bound in that check.
constexpr const char* kTypeNames[] = {"TQ_SMALLINT", "TQ_INTEGER", "TQ_FLOAT",
                                      "TQ_DOUBLE",   "TQ_STRING",  "TQ_BLOB",
                                      "TQ_DATE",     "TQ_SHAPE",   "TQ_RASTER"};

}  // namespace

extern "C" {

// Turns a string of entity letters into layer flags by OR-ing one bit per character, so order and
// repeats do not matter: "pa+", "+AP" and "ppa+" give the same mask. A result of 0 stands for
// null, empty, unknown or incomplete input alike.
int32_t TQS_decode_entity_mask(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int32_t flags = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case 'n':
      case 'N':
        flags |= TQ_SHAPE_TYPE_NIL;
        break;
      case 'p':
      case 'P':
        flags |= TQ_SHAPE_TYPE_POINT;
        break;
      case 's':
      case 'S':
        flags |= TQ_SHAPE_TYPE_SIMPLE_LINE;
        break;
      case 'l':
      case 'L':
        flags |= TQ_SHAPE_TYPE_LINE;
        break;
      case 'a':
      case 'A':
        flags |= TQ_SHAPE_TYPE_AREA;
        break;
      case '3':
        flags |= TQ_LAYER_FLAG_3D;
        break;
      case '+':
        flags |= TQ_SHAPE_TYPE_MULTIPART;
        break;
      case 'm':
      case 'M':
        flags |= TQ_LAYER_FLAG_MEASURED;
        break;
      default:
        // One unknown character, a blank included, discards the whole mask instead of being
        // skipped, so "p a" yields 0.
        return 0;
    }
  }
  // The multipart, 3D and measured bits are left out on purpose, because they qualify a shape type
  // and do not name one. "3+" therefore decodes to 0, while "l3+" keeps its three flags.
  constexpr int32_t kShapeTypes = TQ_SHAPE_TYPE_NIL | TQ_SHAPE_TYPE_POINT | TQ_SHAPE_TYPE_LINE |
                                  TQ_SHAPE_TYPE_SIMPLE_LINE | TQ_SHAPE_TYPE_AREA;
  return (flags & kShapeTypes) != 0 ? flags : 0;
}

// Compares the whole name without regard to case, so "select" matches and "selected" does not. The
// scan is linear and does not depend on the list being sorted.
int TQS_is_sql_keyword(const char* name) {
  if (name == nullptr) return 0;
  return std::any_of(std::begin(kKeywords), std::end(kKeywords),
                     [name](const char* k) { return strcasecmp(k, name) == 0; })
             ? 1
             : 0;
}

// Writes to text in both outcomes, so the caller's buffer must hold TQS_COLTYPE_TEXT_ROOM bytes
// even when the type may be invalid. The range check has to come before the lookup, which indexes
// kTypeNames directly.
int TQS_ColType_Int2Chr(int32_t type, char* text) {
  if (text == nullptr) return TQ_NULL_ARGUMENT;
  if (type < TQ_SMALLINT || type > TQ_RASTER) {
    std::snprintf(text, TQS_COLTYPE_TEXT_ROOM, "%s", "INVALID INPUT");
    return TQ_INVALID_COLUMN_TYPE;
  }
  std::snprintf(text, TQS_COLTYPE_TEXT_ROOM, "%s", kTypeNames[type - 1]);
  return 0;
}

// Returns the zero-based index of the first column whose name matches without regard to case. Null
// arguments, a count of zero or less and an unknown name all give -1. The size of the field bounds
// the comparison, so a name that fills it without a terminator is not read past its end.
int32_t TQS_get_coldefs_id(const char* name, int32_t count, const TQ_COLUMN_DEF* definitions) {
  if (name == nullptr || definitions == nullptr) return -1;
  for (int32_t k = 0; k < count; ++k)
    if (strncasecmp(definitions[k].column_name, name, sizeof definitions[k].column_name) == 0)
      return k;
  return -1;
}

}  // extern "C"

extern "C" {

int TQS_initialize_layerinfo(TQ_LAYERINFO* li) {
  // The comparison takes in the fourth byte, the terminator, so a tag that merely starts with
  // "LaY" is refused. The record must already be tagged; this call resets an existing object and
  // does not make one out of raw memory.
  if (li == nullptr || std::memcmp(li->tag, "LaY", 4) != 0) return vekapi::kLayerInfoNotInitialized;
  COORDREF* coordref = li->coordref;
  if (coordref != nullptr) {
    std::free(coordref->srtext);
    SgCoordRefFree(coordref);
    coordref = nullptr;
  }
  if (SgCoordRefCreate(&coordref) != 0 || coordref == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  // The tag is saved because the assignment that clears the record wipes it too, and without it
  // the other layerinfo calls would reject the object.
  char tag[4];
  std::memcpy(tag, li->tag, 4);
  *li = TQ_LAYERINFO{};
  std::memcpy(li->tag, tag, 4);
  // The cleared record holds 0 here, a value TQ_layerinfo_set_minimum_id refuses, so the default
  // of 1 is put back.
  li->minimum_id = 1;
  li->coordref = coordref;
  return 0;
}

// Reduces the shape bits to one geometry code. A mask with none of the point, line or area bits,
// such as the nil bit alone, is an invalid argument and leaves *type unchanged.
int TQS_eflags_to_geo_type(int32_t flags, int32_t* type) {
  if (type == nullptr) return TQ_NULL_ARGUMENT;
  const bool points = (flags & TQ_SHAPE_TYPE_POINT) != 0;
  // Both line flags count as one kind, so a mask holding the two of them still gets a line code
  // and not the mixed one.
  const bool lines = (flags & (TQ_SHAPE_TYPE_LINE | TQ_SHAPE_TYPE_SIMPLE_LINE)) != 0;
  const bool areas = (flags & TQ_SHAPE_TYPE_AREA) != 0;
  const bool multipart = (flags & TQ_SHAPE_TYPE_MULTIPART) != 0;
  // Two or more kinds give 31 whatever the multipart bit says. With one kind that bit picks the
  // code: points alone give 20, points with multipart 28.
  const int kinds = (points ? 1 : 0) + (lines ? 1 : 0) + (areas ? 1 : 0);
  if (kinds == 0) return TQ_INVALID_ARGUMENT;
  if (kinds > 1)
    *type = 31;
  else if (points)
    *type = multipart ? 28 : 20;
  else if (lines)
    *type = multipart ? 29 : 22;
  else
    *type = multipart ? 30 : 24;
  return 0;
}

// Builds the pointer array and the text of the names in one zeroed block, so a single free of the
// returned pointer releases everything and the entries must not be freed one by one. Each name
// starts out as an empty string.
int TQS_alloc_colnames(int32_t count, int32_t room, char*** names) {
  if (names == nullptr) return TQ_NULL_ARGUMENT;
  if (count < 1 || count > 32767 || room < TQS_COLNAME_ROOM || room > 4096) return TQ_INVALID_ARGUMENT;
  // The text begins right after the pointers. With 8-byte pointers and a count of 2, list[0]
  // points at offset 16 and list[1] at 16 + room.
  const std::size_t pointers = static_cast<std::size_t>(count) * sizeof(char*);
  auto* block = static_cast<char*>(
      std::calloc(1, pointers + static_cast<std::size_t>(count) * static_cast<std::size_t>(room)));
  if (block == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  auto** list = reinterpret_cast<char**>(block);
  for (int32_t k = 0; k < count; ++k)
    list[k] = block + pointers + static_cast<std::size_t>(k) * static_cast<std::size_t>(room);
  *names = list;
  return 0;
}

// Writes "owner.table.column", "table.column" or just "column" into the buffers of names,
// depending on which parts are given. The connection is not used, and a non-empty database name is
// refused. The buffers come without a length, so the caller must size them for the longest
// qualified name plus its terminator.
int TQS_make_qualified_colnames(TQ_CONNECTION*, const char* database, const char* owner,
                                const char* table, int32_t count,
                                const TQ_COLUMN_DEF* definitions, char** names) {
  if (definitions == nullptr || names == nullptr) return TQ_NULL_ARGUMENT;
  if (count < 0 || (database != nullptr && *database != '\0')) return TQ_INVALID_ARGUMENT;
  const bool has_table = table != nullptr && *table != '\0';
  const bool has_owner = owner != nullptr && *owner != '\0';
  // An owner without a table is refused, since "owner.column" would read as a table and its
  // column.
  if ((has_table && !vekapi::is_identifier(table, 159)) ||
      (has_owner && (!has_table || !vekapi::is_identifier(owner, 31))))
    return vekapi::kNotAnIdentifier;
  std::string prefix;
  if (has_owner) prefix = std::string(owner) + ".";
  if (has_table) prefix += std::string(table) + ".";
  for (int32_t k = 0; k < count; ++k) {
    const TQ_COLUMN_DEF& d = definitions[k];
    // strnlen stops at the end of the field, so a column name without a terminator is still taken
    // correctly.
    const std::string column(d.column_name, strnlen(d.column_name, sizeof d.column_name));
    // The checks run column by column, so a failure at entry k leaves the names before it already
    // written.
    if (!vekapi::is_identifier(column, 31)) return vekapi::kNotAnIdentifier;
    if (names[k] == nullptr) return TQ_NULL_ARGUMENT;
    const std::string full = prefix + column;
    std::memcpy(names[k], full.c_str(), full.size() + 1);
  }
  return 0;
}

}  // extern "C"

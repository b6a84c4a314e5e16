// Attribute fields and column definitions.
#include "tools/shp2vek/column_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/vekbase/vekbase.h"
#include "vek/vek_types.h"
#include "vekapi/tqs_layer.h"

namespace {

// Translates in both directions between shapefile attribute fields and table column definitions,
// and checks whether fields fit columns that already exist. A field becomes a definition through
// field_to_column_def, and apply_conv_entry can then override its type, size, decimals and null
// rule from a parsed conversion entry. column_spec_text applies the same width limits to produce
// text for creating a table, so those limits have to change together with the ones in
// field_to_column_def. map_fields_to_columns only compares and records positions. Nothing is kept
// between calls; failures come back as return codes or null, some with a message.
bool numeric(int32_t type) { return type >= TQ_SMALLINT && type <= TQ_DOUBLE; }

void illegal_type(char letter) {
  const char text[2] = {letter, '\0'};
  meschrC(text, 0);
  nonftlC("%1% is an illegal column type for conversion.", -1);
}

bool keyword(const char* name) {
  if (TQS_is_sql_keyword(name) == 0) return false;
  meschrC(name, 0);
  nonftlC("'%1%' is an SQL keyword, and hence not a legal column name.", -1);
  return true;
}

// A conversion entry's type as a column type: the client domain's codes are column types;
// dBASE letters take the column type a field of that letter gets.
int32_t entry_column_type(const COL_CONV_ENTRY& entry) {
  if (entry.domain != CONV_DOMAIN_DBASE) return entry.type;
  switch (entry.type) {
    case 'C': case 'L': return TQ_STRING;
    case 'D': return TQ_DATE;
    // Gives TQ_DOUBLE whatever width the entry carries, while field_to_column_def picks a smaller
    // type for short numbers.
    case 'N': case 'F': return TQ_DOUBLE;
    default: return 0;
  }
}

std::string type_text(int32_t type) {
  char text[TQS_COLTYPE_TEXT_ROOM];
  if (TQS_ColType_Int2Chr(type, text) != 0) return "INVALID INPUT";
  return text;
}

std::string entry_text(const COL_CONV_ENTRY& entry) {
  // The text comes from malloc and may be null, so it is copied into a string and released here;
  // form 1 without the name gives, for example, "TQ_DOUBLE,10,2".
  char* text = col_def_text(0, &entry, 1);
  std::string result = text != nullptr ? text : "";
  std::free(text);
  return result;
}

// Uses malloc rather than new because the text is handed to callers who release it with free().
// Null when memory runs out.
char* copy_text(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

int field_to_column_def(const char* name, const SHAPE_ATTR_FIELD* field, TQ_COLUMN_DEF* definition) {
  if (field == nullptr || definition == nullptr) return -65;
  std::memset(definition, 0, sizeof *definition);
  const char* column = name != nullptr ? name : field->name;
  std::snprintf(definition->column_name, sizeof definition->column_name, "%s", column);
  definition->nulls_allowed = 1;
  const int32_t width = field->width;
  const int32_t decimals = field->decimals;
  switch (field->type) {
    case 'C':
      definition->column_type = TQ_STRING;
      definition->size = width;
      break;
    case 'D':
      definition->column_type = TQ_DATE;
      break;
    case 'F':
    case 'N':
      if (decimals > 0) {
        // Width and decimals are added together: a field of width 4 with 2 decimals gives 6 and
        // becomes a float, width 5 with 2 gives 7 and becomes a double. The size is capped at 38.
        definition->column_type = width + decimals <= 6 ? TQ_FLOAT : TQ_DOUBLE;
        definition->size = width + decimals > 38 ? 38 : width + decimals;
        definition->decimal_digits = static_cast<int16_t>(decimals);
      } else {
        // Without decimals the digit count decides: up to 4 digits fit 16 bits and up to 9 fit 32
        // bits, but a 10-digit number can exceed an integer, so it becomes a double.
        definition->column_type = width <= 4 ? TQ_SMALLINT : width <= 9 ? TQ_INTEGER : TQ_DOUBLE;
        definition->size = width;
      }
      break;
    case 'L':
      definition->column_type = TQ_STRING;
      definition->size = 1;
      break;
    default:
      illegal_type(field->type);
      return -1;
  }
  return keyword(column) ? -292 : 0;
}

int apply_conv_entry(COL_CONV_ENTRY* entry, TQ_COLUMN_DEF* definition, int32_t name_width, int verbose) {
  if (entry == nullptr || definition == nullptr) return -65;
  // The tens of given_parts count the words of the definition. One word means a bare name or a
  // comment, so there is nothing to apply.
  if (entry->given_parts / 10 == 1) return 0;
  char from[512];
  // Composed before anything is altered, because the definition is changed in place and the
  // message below needs its old values.
  std::snprintf(from, sizeof from, "Change %-*.*s col_def from %s,%d,%d", name_width, name_width,
                definition->column_name, type_text(definition->column_type).c_str(), definition->size,
                definition->decimal_digits);
  const TQ_COLUMN_DEF before = *definition;
  int parts = entry->given_parts % 10;
  const int words = entry->given_parts / 10;
  if (parts >= 2) {
    const int32_t wanted = entry_column_type(*entry);
    if (wanted != definition->column_type) {
      // Types may change only among the numeric ones; string to date, for instance, is refused.
      // The same type passes, so a string's width can still be set. On refusal neither entry nor
      // definition has been touched yet.
      if (!numeric(wanted) || !numeric(definition->column_type)) {
        char refused[1024];
        std::snprintf(refused, sizeof refused, "Cannot change %-*.*s col_def from %s,%d,%d to %s ", name_width,
                      name_width, definition->column_name, type_text(definition->column_type).c_str(),
                      definition->size, definition->decimal_digits, entry_text(*entry).c_str());
        nonftlC(refused, -1);
        return -1;
      }
      definition->column_type = wanted;
    }
    if (parts >= 3) {
      definition->size = entry->width;
    } else if (numeric(definition->column_type)) {
      // A numeric type without a width drops the size taken from the field. For a bare TQ_DOUBLE,
      // given_parts goes from 22 to 24 with width and decimals 0; a bare TQ_INTEGER ends at 23. A
      // string without a width keeps the field's size.
      definition->size = 0;
      entry->width = 0;
      parts = 3;
    }
    if (parts >= 4) {
      definition->decimal_digits = static_cast<int16_t>(entry->decimals);
    } else if (numeric(definition->column_type)) {
      definition->decimal_digits = 0;
      entry->decimals = 0;
      if (definition->column_type == TQ_FLOAT || definition->column_type == TQ_DOUBLE) parts = 4;
    }
    entry->given_parts = static_cast<int16_t>(words * 10 + parts);
  }
  // Works one way only: an entry can forbid nulls, but one that allows them does not lift a
  // restriction already in the definition.
  if (entry->nulls_allowed == 0) definition->nulls_allowed = 0;
  const bool changed = before.column_type != definition->column_type || before.size != definition->size ||
                       before.decimal_digits != definition->decimal_digits ||
                       before.nulls_allowed != definition->nulls_allowed;
  if (changed && verbose != 0) {
    COL_CONV_ENTRY shown = *entry;
    // Only keywords such as NotNull were given, so the entry has no type to print; a copy is
    // filled from the definition to make the message complete, leaving the caller's entry as it
    // was.
    if (parts < 2) {
      shown.domain = CONV_DOMAIN_CLIENT;
      shown.type = definition->column_type;
      shown.width = definition->size;
      shown.decimals = definition->decimal_digits;
      shown.given_parts = static_cast<int16_t>(words * 10 + 4);
    }
    char message[1024];
    std::snprintf(message, sizeof message, "%s to %s ", from, entry_text(shown).c_str());
    nonftlC(message, -1);
  }
  return 0;
}

// On a 0 result, arrays already allocated stay with the caller. *bound is assigned only once
// *index has been allocated, so a caller that frees both should start them as null.
int map_fields_to_columns(int32_t field_count, const SHAPE_ATTR_FIELD* fields, char* const* names,
                          int32_t column_count, const TQ_COLUMN_DEF* definitions, unsigned char** bound,
                          int32_t** index, int32_t* failing) {
  if (failing != nullptr) *failing = -1;
  if (bound == nullptr || index == nullptr || (field_count > 0 && fields == nullptr)) return 0;
  *index = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<std::size_t>(field_count > 0 ? field_count : 1)));
  if (*index == nullptr) {
    nonftlC("Unable to allocate memory for shp_vekColIdx.", -1);
    return 0;
  }
  // Filled up front so that leaving the loop early still gives -1 for the fields not reached.
  for (int32_t i = 0; i < field_count; ++i) (*index)[i] = -1;
  *bound = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(column_count > 0 ? column_count : 1), 1));
  if (*bound == nullptr) {
    nonftlC("Unable to allocate memory for vek_colBinds.", -1);
    return 0;
  }
  for (int32_t i = 0; i < field_count; ++i) {
    // Set before the checks, so each early return below already names the right field; it goes
    // back to -1 only after the last field passes.
    if (failing != nullptr) *failing = i;
    const SHAPE_ATTR_FIELD& f = fields[i];
    const char* name = names != nullptr && names[i] != nullptr ? names[i] : f.name;
    const int32_t column = TQS_get_coldefs_id(name, column_count, definitions);
    if (column < 0) return 0;
    (*index)[i] = column;
    (*bound)[column] = 1;
    const TQ_COLUMN_DEF& d = definitions[column];
    bool fits = false;
    switch (f.type) {
      case 'C': fits = d.column_type == TQ_STRING && d.size >= f.width; break;
      case 'D': fits = d.column_type == TQ_DATE; break;
      case 'F':
      case 'N':
        // Floating columns take any number, integer columns only fields without decimals.
        fits = d.column_type == TQ_DOUBLE || d.column_type == TQ_FLOAT ||
               (f.decimals == 0 && (d.column_type == TQ_SMALLINT || d.column_type == TQ_INTEGER));
        break;
      case 'L': fits = d.column_type == TQ_STRING; break;
      default: break;
    }
    if (!fits) return 0;
  }
  if (failing != nullptr) *failing = -1;
  return 1;
}

char* column_spec_text(int32_t field_count, const SHAPE_ATTR_FIELD* fields, char* const* names) {
  if (field_count > 0 && fields == nullptr) return nullptr;
  std::string text;
  for (int32_t i = 0; i < field_count; ++i) {
    const SHAPE_ATTR_FIELD& f = fields[i];
    const char* name = names != nullptr && names[i] != nullptr ? names[i] : f.name;
    if (keyword(name)) return nullptr;
    char type[48];
    const int width = f.width;
    const int decimals = f.decimals;
    switch (f.type) {
      case 'C': std::snprintf(type, sizeof type, "string(%d)", width); break;
      case 'D': std::snprintf(type, sizeof type, "date"); break;
      case 'F':
      case 'N':
        if (decimals > 0)
          std::snprintf(type, sizeof type, width + decimals > 6 ? "double(%d,%d)" : "float(%d,%d)", width + decimals,
                        decimals);
        else if (width <= 4)
          std::snprintf(type, sizeof type, "smallint(%d)", width);
        else if (width > 9)
          std::snprintf(type, sizeof type, "double(%d,1)", width + 1);
        else
          std::snprintf(type, sizeof type, "integer(%d)", width);
        break;
      case 'L': std::snprintf(type, sizeof type, "string(1)"); break;
      default: illegal_type(f.type); return nullptr;
    }
    if (i > 0) text += ", ";
    text += name;
    text += ' ';
    text += type;
  }
  return copy_text(text);
}

int column_def_to_field(const char* name, const TQ_COLUMN_DEF* definition, SHAPE_ATTR_FIELD* field) {
  if (definition == nullptr || field == nullptr) return -65;
  std::memset(field, 0, sizeof *field);
  std::snprintf(field->name, sizeof field->name, "%.10s", name != nullptr ? name : definition->column_name);
  switch (definition->column_type) {
    // Widths here and for integers leave room for the sign: "-32768" takes 6 characters and
    // "-2147483648" takes 11.
    case TQ_SMALLINT: field->type = 'N'; field->width = 6; break;
    case TQ_INTEGER: field->type = 'N'; field->width = 11; break;
    case TQ_FLOAT: field->type = 'N'; field->width = 14; field->decimals = 6; break;
    case TQ_DOUBLE: field->type = 'N'; field->width = 19; field->decimals = 9; break;
    case TQ_DATE: field->type = 'D'; field->width = 8; break;
    case TQ_STRING:
      field->type = 'C';
      // The width is stored in a single byte and a dBASE character field holds at most 254, so
      // longer strings are cut with a warning. The two arguments are passed in the order of %1%
      // and %2%.
      if (definition->size > 254) {
        meschrC(definition->column_name, 0);
        mesintC(definition->size);
        warnC("Truncating column %1% to a width of 254 from %2%.", -1);
        field->width = 254;
      } else {
        field->width = static_cast<unsigned char>(definition->size);
      }
      break;
    case TQ_BLOB: return -53;
    default: break;
  }
  return 0;
}

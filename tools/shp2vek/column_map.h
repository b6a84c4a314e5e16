// Attribute fields of a shapefile as column definitions of a business table and back, and
// whether a shapefile's fields fit an existing table.
#ifndef TOOLS_SHP2VEK_COLUMN_MAP_H
#define TOOLS_SHP2VEK_COLUMN_MAP_H

#include <stdint.h>

#include "outside/vekshape/vekshape.h"
#include "tools/shp2vek/conv_list.h"
#include "vek/tq_column_def.h"

// Fills one definition from a field, under name (null: the field's own). 0; -292 when the
// name is an SQL keyword (the definition is still filled); -1 for a type letter that has no
// column type; -65 for a missing argument.
int field_to_column_def(const char* name, const SHAPE_ATTR_FIELD* field, TQ_COLUMN_DEF* definition);
// Applies a conversion entry to a definition: 0, or -1 when the entry asks for a type change
// that is refused. The entry may be completed (a numeric type without width or decimals
// counts as giving 0). name_width: the width of names in the messages.
int apply_conv_entry(COL_CONV_ENTRY* entry, TQ_COLUMN_DEF* definition, int32_t name_width, int verbose);
// 1 when every field (under names[i], or its own name) has a column it fits, else 0 with
// *failing the field that did not (-1 when an allocation failed). index (one per field, -1
// until mapped) and bound (one per column) are malloc'ed for the caller.
int map_fields_to_columns(int32_t field_count, const SHAPE_ATTR_FIELD* fields, char* const* names,
                          int32_t column_count, const TQ_COLUMN_DEF* definitions, unsigned char** bound,
                          int32_t** index, int32_t* failing);
// "name type, name type, ..." that would create fitting columns; null when a field cannot be
// given one (its message written). The text is the caller's to free with free().
char* column_spec_text(int32_t field_count, const SHAPE_ATTR_FIELD* fields, char* const* names);
// The dBASE field for a column definition: 0, or -53 for a blob.
int column_def_to_field(const char* name, const TQ_COLUMN_DEF* definition, SHAPE_ATTR_FIELD* field);

#endif

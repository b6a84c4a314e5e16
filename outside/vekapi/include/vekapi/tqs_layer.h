/* Helpers of the loaders: entity masks, SQL keywords and column definitions. */
#ifndef VEKAPI_TQS_LAYER_H
#define VEKAPI_TQS_LAYER_H

#include <stdint.h>

#include "vek/tq_column_def.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Room of a column type's text, terminator included. */
#define TQS_COLTYPE_TEXT_ROOM 16

/* The layer flag bits of an entity mask text, letters out of "npsla3+M" (nil, points,
 * simple lines, lines, areas, Z values, multipart shapes, measures; case ignored); 0 for an
 * empty or null text, an unknown letter, or a text without any shape type. */
VEK_EXPORT int32_t TQS_decode_entity_mask(const char* text);
/* Non-zero when name (case ignored) is a reserved word of the DBMS's SQL. */
VEK_EXPORT int TQS_is_sql_keyword(const char* name);
/* The name of a column type code ("TQ_SMALLINT" to "TQ_RASTER") in text
 * (TQS_COLTYPE_TEXT_ROOM bytes): 0; -114 and "INVALID INPUT" for any other code. */
VEK_EXPORT int TQS_ColType_Int2Chr(int32_t type, char* text);
/* The index of the definition named name (case ignored) among count, or -1. */
VEK_EXPORT int32_t TQS_get_coldefs_id(const char* name, int32_t count,
                                      const TQ_COLUMN_DEF* definitions);

VEK_END_C

#endif

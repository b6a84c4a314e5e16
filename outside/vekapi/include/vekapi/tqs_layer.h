/* Helpers of the loaders: entity masks, SQL keywords and column definitions. */
#ifndef VEKAPI_TQS_LAYER_H
#define VEKAPI_TQS_LAYER_H

#include <stdint.h>

#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vekapi/tq_handles.h"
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

/* Clears a layer description object for a new layer: every field 0 but its tag, minimum id 1,
 * and a coordinate reference of its own (made when it has none, reset when it has one).
 * -2 for an object that is not a layer description. */
VEK_EXPORT int TQS_initialize_layerinfo(TQ_LAYERINFO* layerinfo);
/* The column type of a spatial column holding the shape types of the entity flags (layer
 * flag bits 0x2 points, 0x4 lines, 0x8 simple lines, 0x10 areas, 0x40000 multipart; nil
 * ignored): 20 ST_Point, 22 ST_LineString, 24 ST_Polygon, or 28, 29, 30 for their multipart
 * kinds, 31 ST_Geometry for a mix; -66 for flags without a shape type. */
VEK_EXPORT int TQS_eflags_to_geo_type(int32_t entity_flags, int32_t* type);
/* Room of a column name a loader qualifies, terminator included. */
#define TQS_COLNAME_ROOM 259

/* count empty names of room bytes each (1 to 32767 names, TQS_COLNAME_ROOM to 4096 bytes;
 * -66 otherwise)
 * in one block: *names points at count pointers followed by their texts, and free() of
 * *names releases it all. */
VEK_EXPORT int TQS_alloc_colnames(int32_t count, int32_t room, char*** names);
/* Writes the name of each of count column definitions into names (of TQS_alloc_colnames), qualified as "table.column" when table is given or as
 * "owner.table.column" when owner is given too; database must be null or empty (-66).
 * connection is not used. Every name part must be an identifier (-322). */
VEK_EXPORT int TQS_make_qualified_colnames(TQ_CONNECTION* connection, const char* database,
                                           const char* owner, const char* table, int32_t count,
                                           const TQ_COLUMN_DEF* definitions, char** names);

VEK_END_C

#endif

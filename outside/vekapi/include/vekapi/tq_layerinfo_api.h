/* The layer description object: a TQ_LAYERINFO the library makes and frees, filled by the
 * layer calls or by its setters and passed to them. It lives in the client only; its calls
 * need no connection. Every call but create and free answers -2 for a null object or one
 * whose tag is not "LaY", -65 for a null pointer argument and -66 for a value out of range
 * (a text longer than its field, a name that is not an identifier, bits outside a mask). */
#ifndef VEKAPI_TQ_LAYERINFO_API_H
#define VEKAPI_TQ_LAYERINFO_API_H

#include <stdint.h>
#include <time.h>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_layerinfo.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

/* Layer flag word bits the object reads and sets. */
#define TQ_LAYER_FLAG_3D 0x10000
#define TQ_LAYER_FLAG_MEASURED 0x80000
#define TQ_LAYER_FLAG_LOAD_ONLY 0x100000
#define TQ_LAYER_FLAG_ANNO 0x200000
#define TQ_LAYER_FLAG_CAD 0x400000
/* Shape-type bits of the flag word: nil, points, lines, simple lines, areas, multipart. */
#define TQ_SHAPE_TYPE_NIL 0x1
#define TQ_SHAPE_TYPE_POINT 0x2
#define TQ_SHAPE_TYPE_LINE 0x4
#define TQ_SHAPE_TYPE_SIMPLE_LINE 0x8
#define TQ_SHAPE_TYPE_AREA 0x10
#define TQ_SHAPE_TYPE_MULTIPART 0x40000
#define TQ_SHAPE_TYPE_MASK 0x4001F

/* Rooms of the texts the getters write, terminator included. */
#define TQ_QUALIFIED_TABLE_NAME_ROOM 226
#define TQ_COLUMN_NAME_ROOM 32
#define TQ_DESCRIPTION_ROOM 64
#define TQ_CONFIG_KEYWORD_ROOM 32

/* A new object in *layerinfo: every field 0, no envelope yet (minx = miny = maxx = maxy =
 * 0), array size 0, minimum id 1, and its own coordinate reference, a copy of coordref when
 * one is given. -65 for a null address, -13 without memory. */
VEK_EXPORT int TQ_layerinfo_create(const COORDREF* coordref, TQ_LAYERINFO** layerinfo);
/* Releases the object and its coordinate reference; null does nothing. */
VEK_EXPORT void TQ_layerinfo_free(TQ_LAYERINFO* layerinfo);

/* Predicates: non-zero for yes; 0 for no and for an object that is not one. */
VEK_EXPORT int TQ_layerinfo_has_anno(const TQ_LAYERINFO* layerinfo);
VEK_EXPORT int TQ_layerinfo_has_cad(const TQ_LAYERINFO* layerinfo);
VEK_EXPORT int TQ_layerinfo_is_in_load_mode(const TQ_LAYERINFO* layerinfo);
VEK_EXPORT int TQ_layerinfo_is_measured(const TQ_LAYERINFO* layerinfo);
VEK_EXPORT int TQ_layerinfo_is_3D(const TQ_LAYERINFO* layerinfo);
/* Flag setters: any non-zero value sets the bit. */
VEK_EXPORT int TQ_layerinfo_set_anno(TQ_LAYERINFO* layerinfo, int32_t on);
VEK_EXPORT int TQ_layerinfo_set_cad(TQ_LAYERINFO* layerinfo, int32_t on);
VEK_EXPORT int TQ_layerinfo_set_load_mode(TQ_LAYERINFO* layerinfo, int32_t on);
VEK_EXPORT int TQ_layerinfo_set_measured(TQ_LAYERINFO* layerinfo, int32_t on);
VEK_EXPORT int TQ_layerinfo_set_3D(TQ_LAYERINFO* layerinfo, int32_t on);

/* The caller's privileges on the layer (2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE). */
VEK_EXPORT int TQ_layerinfo_get_access(const TQ_LAYERINFO* layerinfo, int32_t* privileges);
/* Copies the object's coordinate reference into the caller's (an active one: else -141). */
VEK_EXPORT int TQ_layerinfo_get_coordref(const TQ_LAYERINFO* layerinfo, COORDREF* coordref);
/* Copies the caller's coordinate reference (an active one: else -141) into the object's. */
VEK_EXPORT int TQ_layerinfo_set_coordref(TQ_LAYERINFO* layerinfo, const COORDREF* coordref);
/* Texts: the keyword of at most 31 characters (TQ_CONFIG_KEYWORD_ROOM), the description of
 * at most 63 (TQ_DESCRIPTION_ROOM). A null text sets an empty one. */
VEK_EXPORT int TQ_layerinfo_get_creation_keyword(const TQ_LAYERINFO* layerinfo, char* keyword);
VEK_EXPORT int TQ_layerinfo_set_creation_keyword(TQ_LAYERINFO* layerinfo, const char* keyword);
VEK_EXPORT int TQ_layerinfo_get_description(const TQ_LAYERINFO* layerinfo, char* description);
VEK_EXPORT int TQ_layerinfo_set_description(TQ_LAYERINFO* layerinfo, const char* description);
/* The layer's extent; a set envelope must have minx <= maxx and miny <= maxy (-58). */
VEK_EXPORT int TQ_layerinfo_get_envelope(const TQ_LAYERINFO* layerinfo, TQ_ENVELOPE* envelope);
VEK_EXPORT int TQ_layerinfo_set_envelope(TQ_LAYERINFO* layerinfo, const TQ_ENVELOPE* envelope);
VEK_EXPORT int TQ_layerinfo_get_id(const TQ_LAYERINFO* layerinfo, int32_t* layer_id);
/* The first feature id of a new layer; at least 1. */
VEK_EXPORT int TQ_layerinfo_get_minimum_id(const TQ_LAYERINFO* layerinfo, int32_t* minimum_id);
VEK_EXPORT int TQ_layerinfo_set_minimum_id(TQ_LAYERINFO* layerinfo, int32_t minimum_id);
/* The shape types the layer accepts: TQ_SHAPE_TYPE_ bits, at least one of them. */
VEK_EXPORT int TQ_layerinfo_get_shape_types(const TQ_LAYERINFO* layerinfo, int32_t* mask);
VEK_EXPORT int TQ_layerinfo_set_shape_types(TQ_LAYERINFO* layerinfo, int32_t mask);
/* The creation date as local broken-down time. */
VEK_EXPORT int TQ_layerinfo_get_creation_date(const TQ_LAYERINFO* layerinfo, struct tm* date);
/* Spatial index grid sizes: the first above 0, each further one 0 or above the one before
 * it, a third only with a second (-33). */
VEK_EXPORT int TQ_layerinfo_get_grid_sizes(const TQ_LAYERINFO* layerinfo, double* first,
                                           double* second, double* third);
VEK_EXPORT int TQ_layerinfo_set_grid_sizes(TQ_LAYERINFO* layerinfo, double first, double second,
                                           double third);
/* The business table ("owner.table" or "table", TQ_QUALIFIED_TABLE_NAME_ROOM) and its
 * spatial column (TQ_COLUMN_NAME_ROOM). Each part must be an identifier: an empty table
 * gives -86, a column that is not one -161, a table part that is not one -322. */
VEK_EXPORT int TQ_layerinfo_get_spatial_column(const TQ_LAYERINFO* layerinfo, char* table,
                                               char* column);
VEK_EXPORT int TQ_layerinfo_set_spatial_column(TQ_LAYERINFO* layerinfo, const char* table,
                                               const char* column);
/* Rows per transfer array (0: the server's default); the buffer size is always 0 (the
 * server sizes the array's buffer itself). */
VEK_EXPORT int TQ_layerinfo_get_array_size(const TQ_LAYERINFO* layerinfo, int32_t* array_size,
                                           int32_t* buffer_size);
VEK_EXPORT int TQ_layerinfo_set_array_size(TQ_LAYERINFO* layerinfo, int32_t array_size);

VEK_END_C

#endif

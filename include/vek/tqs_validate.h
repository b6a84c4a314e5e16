/* Shared checks and small services: the geometry error map, the assertion report and the
 * banner of the administration commands, the spatial-index parameter codec, record checks,
 * date functions, cell-size comparison and the string-array allocator. All stateless. */
#ifndef VEK_TQS_VALIDATE_H
#define VEK_TQS_VALIDATE_H

#include <stdio.h>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* The product code for a geometry-library result: 0 for 0, the listed code for -2001 to
 * -2049 and -2999, -1 for anything else (positive values included). */
VEK_EXPORT int TQS_map_shape_error_to_vek(int shape_error);

/* Flushes all output, writes "\n\nAssertion failed: %s line: %u\n\n" to stderr and aborts. */
VEK_EXPORT void _TQ_Assert(const char* expression, unsigned line) __attribute__((noreturn));

/* The banner of an administration command: the release (with the text from "Build" on when
 * the description holds one), the tool name and a rule of 53 dashes. Nothing for a null
 * stream. */
VEK_EXPORT void TQS_print_banner(FILE* stream, const char* release_description,
                                 const char* tool_name);

/* Spatial-index kinds, kept in a layer's three grid-size values. */
enum {
  SPIDX_GRID = 1,    /* gsize1 > 0: the three grid sizes */
  SPIDX_DBTUNE = 0,  /* from the storage configuration; gsize2 and gsize3 0 */
  SPIDX_NONE = -1,
  SPIDX_RTREE = -2,
  SPIDX_FIXED = -3,  /* gsize2 = SDO_LEVEL */
  SPIDX_HYBRID = -4, /* gsize2 = SDO_LEVEL, gsize3 = SDO_NUMTILES */
  SPIDX_UNKNOWN = -5 /* what grid-size values decode to when they name no kind */
};

/* Decodes grid-size values into a kind and its three parameters (unused ones 0). 0; -65 for a
 * null out argument; -318 (kind left at -5) when gsize1 names no kind. */
VEK_EXPORT int TQS_spatial_index_array_to_params(double gsize1, double gsize2, double gsize3,
                                                 int* kind, double* p1, double* p2,
                                                 double* p3);
/* The same, giving only the kind. */
VEK_EXPORT int TQS_spatial_index_array_to_kind(int* kind, double gsize1, double gsize2,
                                               double gsize3);
/* Encodes a kind and its parameters as grid-size values (outputs zeroed first). 0; -65 for a
 * null out argument; -318 for an unknown kind. */
VEK_EXPORT int TQS_spatial_index_params_to_array(int kind, double p1, double p2, double p3,
                                                 double* gsize1, double* gsize2,
                                                 double* gsize3);

/* Reads a spatial-index text: "GRID,g0[,g1[,g2]]" or "g0[,g1[,g2]]" (grid sizes), "DBTUNE",
 * "NONE", "RTREE", "FIXED,level" or "HYBRID,level,tiles" (words in any case). 0 with the kind
 * and its parameters (unused ones 0); -318 for a text that names no kind, -317 for missing,
 * extra or non-numeric parameters, a reason written to out when it is not null. */
VEK_EXPORT int TQS_parse_spatial_index_parameters(FILE* out, const char* text, int* kind, double* p1,
                                                  double* p2, double* p3);
/* The text of a kind and its three parameters in the form the parser reads (form 1: unused
 * trailing parameters left out) into text (at least 96 bytes): 0, or -318 for an unknown kind. */
VEK_EXPORT int TQS_decode_spatial_index_parameters(int kind, const double* parameters, int form,
                                                   char* text);

/* Decodes a layer's grid-size values into its index kind and parameters (as
 * TQS_spatial_index_array_to_params). With verify set, the parameters are then checked with
 * TQS_verify_spatial_index_parameters against the layer's coordinate reference, except that
 * a kind taken from the storage configuration only needs gsize2 and gsize3 to be 0 (-317).
 * -65 for a null argument. */
VEK_EXPORT int TQS_layerinfo_get_spatial_index(const TQ_LAYERINFO* layer, int* kind, double* p1,
                                               double* p2, double* p3, int verify);
/* The decoded kind only, without verification. */
VEK_EXPORT int TQS_layerinfo_get_spatial_index_kind(const TQ_LAYERINFO* layer, int* kind);

/* Checks a kind's parameters: 0; -317 for a negative SDO_LEVEL or SDO_NUMTILES or a DBTUNE
 * kind with parameters; -318 for an unknown kind; for a grid, -141 when coordref (a new empty
 * reference when null) is not active, else the result of TQS_verify_grid_sizes. */
VEK_EXPORT int TQS_verify_spatial_index_parameters(int kind, double p1, double p2, double p3,
                                                   const COORDREF* coordref);
/* Grid sizes in coordinate units, converted to system units with the reference's XY units:
 * the first is required, each in 256 to 2147483647 system units and each level at least three
 * times the one before; a third needs a second. 0 or -33; -65 for a null reference. */
VEK_EXPORT int TQS_verify_grid_sizes(const COORDREF* coordref, double gsize1, double gsize2,
                                     double gsize3);

/* -65 null; -37 empty table name; -38 row-id column flag with an empty row-id column name. */
VEK_EXPORT int TQS_verify_registration(const TQ_REGINFO* registration);

/* -65 null; -171 empty name; -181 negative state id. */
VEK_EXPORT int TQS_verify_version(const TQ_VERSIONINFO* version);
/* -65 null; -274 empty name; -273 empty category; -277 type other than 0, 1 or 2; -66 for a
 * property (of property_count) with a missing or empty name or a missing value. */
VEK_EXPORT int TQS_verify_locator(const TQ_LOCATORINFO* locator);
/* -66 count 0 or less; -65 null array; per definition -56 for a name of no characters or a
 * negative size, -53 for a type outside TQ_SMALLINT to TQ_SHAPE. */
VEK_EXPORT int TQS_verify_column_defs(int32_t count, const TQ_COLUMN_DEF* defs);
/* A new zero-filled array (free() releases it) holding a copy of count definitions. -66 count
 * 0 or less; -65 null source or out argument; -13 out of memory. */
VEK_EXPORT int TQS_copy_column_defs(int32_t count, const TQ_COLUMN_DEF* defs,
                                    int32_t* out_count, TQ_COLUMN_DEF** out_defs);
/* 1 when some column of the row holds a value (indicator 2) of type TQ_RASTER, else 0. */
VEK_EXPORT int TQS_raster_present(const TQS_ROW_POINTERS* row);

/* -65 null; -37 empty table name; -38 empty raster column name; -141 a coordinate reference
 * the geometry library does not report active. */
VEK_EXPORT int TQS_verify_rascolinfo(const TQ_RASCOLINFO* column);
/* -65 null; -227 raster column id 0 or less; -243 when the dirty word marks the statistics
 * (or the colour map) changed while the band's statistics flag (colour-map flag) disagrees
 * with whether the band holds that record. */
VEK_EXPORT int TQS_verify_rasbandinfo(const TQ_RASBANDINFO* band);
/* Prepares a raster attribute to receive a raster that is read: ids, sizes and pixel type 0,
 * compression and maximum level -1, no callback, user data or connection, the fetched flag
 * cleared, its band list released (with each band's statistics and colour map) and the band
 * count 0, the extent empty (minimum x and y 2147483647, maximum x and y 0) and the tile
 * origin (0, 0). The for-loading flag and everything else stay. Nothing for null. */
VEK_EXPORT void TQS_rasterattr_reset(TQ_RASTERATTR* attr);
/* -65 null; -229 raster id 0 or less; -227 raster column id 0 or less. */
VEK_EXPORT int TQS_verify_rasterinfo(const TQ_RASTERINFO* raster);
/* Frees the band-number array and the record (malloc'd); nothing for null. */
VEK_EXPORT void TQS_rasconstraint_free(TQ_RASCONSTRAINT* constraint);
/* Prepares a query description for filling: no columns, no SQL construct, query type 4,
 * by-clause, hints, log-file name and the final word cleared. The tag is left alone and
 * nothing the record pointed to is freed. Nothing for null. */
VEK_EXPORT void TQS_initialize_queryinfo(TQ_QUERYINFO* info);

/* 0 Sunday to 6 Saturday, for month 1-12 of a Gregorian year. */
VEK_EXPORT int TQS_get_day_of_week(int month, int day, int year);
/* 1 to 366. */
VEK_EXPORT int TQS_get_day_of_year(int month, int day, int year);
/* 1 for a leap year, else 0. */
VEK_EXPORT int TQS_is_leap_year(int year);

/* 1 when the cell sizes a and b agree to about 14 significant digits of the larger magnitude
 * involved (a, b and the reference); 0 when they do not or either is not above 0. */
VEK_EXPORT int TQS_cell_size_equal(double a, double b, double reference);

/* One uninitialised block holding count pointers followed by count strings of width bytes,
 * each pointer set to its string; free() releases it. -65 null out; -66 count or width 0 or
 * less; -1 when the block cannot be allocated. */
VEK_EXPORT int TQS_allocate_string_array(char*** array, int count, int width);

VEK_END_C

#endif

/* The geometry library: shapes in integer system units, coordinate references, conversion
 * between coordinates and system units, the flat shape buffer, and the envelope, search and
 * relation tests behind spatial filters. Every int function returns 0 or a code of the
 * SG_ list below unless its comment says otherwise. Case-insensitive comparison is libc's
 * strcasecmp/strncasecmp (<strings.h>); this library exports no symbol of those names. */
#ifndef VEK_OUTSIDE_VEKGEOM_VEKGEOM_H
#define VEK_OUTSIDE_VEKGEOM_VEKGEOM_H

#include <stdint.h>
#include <strings.h>

#include "vek/vek_types.h"

#define VEKGEOM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------------------- */
enum {
  SG_SUCCESS = 0,
  SG_INVALID_SHAPE_HANDLE = -2001,
  SG_INVALID_POINTER = -2002,
  SG_INVALID_PARAM_VALUE = -2003,
  SG_INVALID_SHAPE = -2004,
  SG_PART_NOT_FOUND = -2005,
  SG_INVALID_ENTITY_TYPE = -2006,
  SG_INCOMPATIBLE_SHAPES = -2007,
  SG_INTEGRITY_ERROR = -2008,
  SG_INVALID_SEARCH_METHOD = -2009,
  SG_INVALID_END_POINT = -2010,
  SG_INVALID_RADIUS = -2011,
  SG_TOO_MANY_POINTS = -2012,
  SG_ALL_SLIVERS = -2013,
  SG_POINT_NOT_FOUND = -2014,
  SG_CORRIDOR_OUT_OF_BOUNDS = -2015,
  SG_INVALID_SYSTEM_UNITS = -2016,
  SG_PATH_NOT_FOUND = -2017,
  SG_OUT_OF_MEMORY = -2018,
  SG_INVALID_PART_OFFSET = -2019,
  SG_INCOMPATIBLE_COORDREFS = -2020,
  SG_COORD_OUT_OF_BOUNDS = -2021,
  SG_INVALID_ENVELOPE = -2022,
  SG_INVALID_COORDREF = -2023,
  SG_INVALID_COORDSYS_ID = -2024,
  SG_INVALID_COORDSYS_DESC = -2025,
  SG_PROJECTION_ERROR = -2026,
  SG_POLYGONS_OVERLAP = -2027,
  SG_TOO_FEW_POINTS = -2028,
  SG_BAD_PART_SEPARATOR = -2029,
  SG_POLYGON_DOES_NOT_CLOSE = -2030,
  SG_BAD_OUTER_RING = -2031,
  SG_SHELL_HAS_NO_AREA = -2032,
  SG_SHELL_VERTICAL_LINE = -2033,
  SG_PARTS_OVERLAP = -2034,
  SG_SELF_INTERSECTING = -2035,
  SG_READ_ONLY_SHAPE = -2036,
  SG_BAD_MEASURE_COUNT = -2037,
  SG_BAD_PART_COUNT = -2038,
  SG_BINARY_TOO_SMALL = -2039,
  SG_BAD_BYTE_ORDER = -2040,
  SG_BAD_GEOMETRY_TYPE = -2041,
  SG_TEXT_TOO_LONG = -2042,
  SG_NO_SQL_TYPE = -2043,
  SG_BAD_SQL_TYPE = -2044,
  SG_PAREN_MISMATCH = -2045,
  SG_TEXT_SYNTAX_ERROR = -2046,
  SG_TOO_MANY_PARTS = -2047,
  SG_NIL_NOT_ALLOWED = -2048,
  SG_RELATION_SYNTAX_ERROR = -2049,
  SG_NOT_IMPLEMENTED = -2999
};

/* ---- Entity types of a shape (FEATURE_STRUCT.entity) ----------------------------------- */
enum {
  SG_NIL_SHAPE = 0,
  SG_POINT_SHAPE = 1,
  SG_LINE_SHAPE = 2,
  SG_SIMPLE_LINE_SHAPE = 4,
  SG_AREA_SHAPE = 8,
  SG_MULTI_PART_SHAPE = 256, /* added to 1, 2, 4 or 8: 257, 258, 260, 264 */
  SG_MULTI_POINT_SHAPE = 257,
  SG_MULTI_LINE_SHAPE = 258,
  SG_MULTI_SIMPLE_LINE_SHAPE = 260,
  SG_MULTI_AREA_SHAPE = 264
};

/* Shape-type bits of a layer's flag word, which entity types a layer allows. */
enum {
  SG_NIL_TYPE_MASK = 0x1,
  SG_POINT_TYPE_MASK = 0x2,
  SG_LINE_TYPE_MASK = 0x4,
  SG_SIMPLE_LINE_TYPE_MASK = 0x8,
  SG_AREA_TYPE_MASK = 0x10,
  SG_MULTIPART_TYPE_MASK = 0x40000
};

/* Part separator in a shape's XY array: x -1, y 0 (never a valid system-unit point). */
enum { SG_SEPARATOR_X = -1, SG_SEPARATOR_Y = 0 };

/* Largest system-unit value; the plane of system units is 0 to 2147483647. */
#define SG_MAX_SYSTEM_UNIT 2147483647

/* ---- Records ------------------------------------------------------------------------- */

/* One point of a shape's XY array, in system units. */
typedef struct {
  int32_t x;
  int32_t y;
} POINT;

/* One point in coordinates (generators, point getters, unit conversions). */
typedef struct {
  double x;
  double y;
} SG_POINT;

/* Coordinate reference. Create with SgCoordRefCreate, release with SgCoordRefFree. The text
 * buffer srtext (1024 bytes by convention, heap memory) belongs to the holder, who frees it
 * before SgCoordRefFree; the library only reallocates it when it copies a longer text in.
 * A new reference has origins 0, units 1 and no text. tag and coordsys are words of this
 * process and never travel. */
typedef struct COORDREF {
  int32_t tag;      /* live mark (ZirCoordRefIsActive) */
  int32_t reserved; /* 0 */
  double falsex;    /* XY false origin, x */
  double falsey;    /* XY false origin, y */
  double xyunits;   /* system units per coordinate unit */
  double xycround;  /* derived: ZirCalcCRound(xyunits) */
  double xyhalfsu;  /* derived: ZirCalcHalfSU(xycround) */
  double falsez;
  double zunits;
  double zcround;
  double zhalfsu;
  double falsem;
  double munits;
  double mcround;
  double mhalfsu;
  void* coordsys; /* a projection object of this process; the library never touches it */
  char* srtext;   /* spatial reference text or null */
  int32_t srid;
} COORDREF;

#define SG_COORDREF_TEXT_SIZE 1024

/* Computed-value flags of FEATURE_STRUCT.calc_flags. */
enum { SG_CALC_ENVELOPE = 0x1, SG_CALC_LENGTH = 0x2, SG_CALC_AREA = 0x4 };

/* The shape header. Points are system units; parts are separated in the XY array by the
 * separator point (-1, 0), which counts in numofpts (Z and M keep a slot for it too); the
 * rings of an area part follow one another, each closed (its first point repeated). Arrays
 * are heap memory (malloc/realloc/free) and belong to the record; alloc_pts is their room
 * in points. The fields are in the order of the shape header's wire images, which the wire
 * code encodes field by field. */
typedef struct FEATURE_STRUCT {
  int32_t tag;       /* live mark (ZirShapeSetActive); never travels */
  int32_t srid;      /* second header word, carried unchanged */
  int32_t fid;       /* feature id */
  int32_t numofpts;  /* points in the XY array, separators included */
  int16_t entity;    /* SG_*_SHAPE */
  int16_t reserved;  /* 0 */
  ENVELOPE envelope; /* system units, valid with SG_CALC_ENVELOPE */
  int32_t minz;      /* the four words after the envelope: Z and M ranges, system units */
  int32_t maxz;
  int32_t minm;
  int32_t maxm;
  double area;        /* system units squared, valid with SG_CALC_AREA */
  double length;      /* system units, valid with SG_CALC_LENGTH */
  POINT* points;      /* XY array or null */
  int32_t* z;         /* Z array or null */
  int32_t* m;         /* M array or null */
  int32_t alloc_pts;  /* room of the arrays, in points; never travels. Code that allocates
                         the arrays itself sets it to their room (0 when unknown). */
  int32_t calc_flags; /* SG_CALC_* bits; never travels */
  COORDREF* coordref; /* the shape's reference (owned by shapes of SgShapeCreate) */
  int32_t state;      /* non-zero: the shape is read-only (SG_READ_ONLY_SHAPE); 0 normally */
} FEATURE_STRUCT;

/* Search-comparison record of one filter: the caller zero-fills it and sets shape (the filter
 * shape, which must outlive the spec); the library allocates work on first use (heap memory;
 * the caller frees it with free() when the spec is done). The rest is the library's. */
typedef struct SG_FEATURE_SPEC {
  FEATURE_STRUCT* shape;
  void* work;
  int32_t words[8];
} SG_FEATURE_SPEC;

/* Result area of one comparison: what the search comparison found, read by the relation
 * evaluation. The caller provides it; zero-fill before the first use for a feature. */
typedef struct {
  int32_t flags;   /* SG_RESULT_* */
  char matrix[12]; /* DE-9IM matrix of (filter shape, feature), 9 characters and 0 */
} SG_RESULT_AREA;

enum { SG_RESULT_MATRIX = 0x1 };

/* ---- Search methods ----------------------------------------------------------------- */
enum {
  SM_ENVP = 0,
  SM_ENVP_BY_GRID = 1,
  SM_CP = 2,
  SM_LCROSS = 3,
  SM_COMMON = 4,
  SM_CP_OR_LCROSS = 5,
  SM_ET_OR_AI = 6,
  SM_ET_OR_II = 6,
  SM_AI = 7,
  SM_II = 7,
  SM_AI_NO_ET = 8,
  SM_II_NO_ET = 8,
  SM_PC = 9,
  SM_SC = 10,
  SM_PC_NO_ET = 11,
  SM_SC_NO_ET = 12,
  SM_PIP = 13,
  SM_IDENTICAL = 15,
  SM_CBM = 16
};

/* Envelope relation test results. */
enum { SG_ENVP_CANNOT_HOLD = 0, SG_ENVP_UNDECIDED = 1, SG_ENVP_HOLDS = 4096 };

/* Decision mark bits (one int32 per candidate and filter). 0: not decided. */
enum {
  SG_MARK_ENVELOPES_MEET = 0x1, /* relation bits, written with comparison option 1 */
  SG_MARK_INTERSECT = 0x2,
  SG_MARK_INTERIORS_MEET = 0x4,
  SG_MARK_BOUNDARIES_MEET = 0x8,
  SG_MARK_FEATURE_INSIDE = 0x10, /* the feature lies in the filter shape */
  SG_MARK_FILTER_INSIDE = 0x20,  /* the filter shape lies in the feature */
  SG_MARK_EQUAL = 0x40,
  SG_MARK_BY_ENVELOPE = 0x80,     /* decided from the envelopes alone */
  SG_MARK_RELATION_BITS = 0x100,  /* the relation bits above are filled */
  SG_MARK_HOLDS = 0x1000,         /* the method's relation holds */
  SG_MARK_DECIDED = 0x8000,       /* SG_MARK_HOLDS is the answer */
  SG_MARK_ENVELOPE_HOLDS = 0x9080 /* 36992: the envelope test found that it holds */
};

/* Byte orders of the flat shape buffer. */
enum { SG_HOST_ORDER = 0, SG_LITTLE_ENDIAN = 1, SG_BIG_ENDIAN = 2 };

/* ---- Coordinate references --------------------------------------------------------- */

/* A new active reference (origins 0, units 1, no text, srid 0) in *coordref. */
VEKGEOM_EXPORT int SgCoordRefCreate(COORDREF** coordref);
/* Releases the record (null allowed); not its srtext, which belongs to the holder. */
VEKGEOM_EXPORT void SgCoordRefFree(COORDREF* coordref);
/* target takes source's values and text (its srtext reallocated when needed, to at least
 * SG_COORDREF_TEXT_SIZE bytes); target's tag and coordsys stay. */
VEKGEOM_EXPORT int SgCoordRefDuplicate(const COORDREF* source, COORDREF* target);
/* Non-zero when both describe the same plane: origins and units of XY, Z and M, and the
 * text (case and surrounding blanks ignored; null and "" are the same). */
VEKGEOM_EXPORT int SgCoordRefIsEqual(const COORDREF* a, const COORDREF* b);
/* Non-zero for a live reference. */
VEKGEOM_EXPORT int ZirCoordRefIsActive(const COORDREF* coordref);
/* Back to the values of a new reference; the text is emptied (buffer kept), srid 0. */
VEKGEOM_EXPORT int ZirCoordRefReset(COORDREF* coordref);
/* XY origin and units; SG_INVALID_SYSTEM_UNITS for units not above 0 or above 2147483647.
 * The derived values are recomputed. SetZ and SetM alike. */
VEKGEOM_EXPORT int SgCoordRefSetXY(COORDREF* coordref, double falsex, double falsey,
                                   double xyunits);
/* Chooses XY origin and units so that the envelope (coordinates) fits the system-unit plane
 * with the finest units that leave room. */
VEKGEOM_EXPORT int SgCoordRefSetXYByEnvelope(COORDREF* coordref, const TQ_ENVELOPE* envelope);
VEKGEOM_EXPORT int SgCoordRefGetXY(const COORDREF* coordref, double* falsex, double* falsey,
                                   double* xyunits);
VEKGEOM_EXPORT int SgCoordRefSetZ(COORDREF* coordref, double falsez, double zunits);
VEKGEOM_EXPORT int SgCoordRefGetZ(const COORDREF* coordref, double* falsez, double* zunits);
VEKGEOM_EXPORT int SgCoordRefSetM(COORDREF* coordref, double falsem, double munits);
VEKGEOM_EXPORT int SgCoordRefGetM(const COORDREF* coordref, double* falsem, double* munits);
/* Coordinate system code named by the text's authority (0 when it names none). */
VEKGEOM_EXPORT int SgCoordRefGetId(const COORDREF* coordref, int32_t* id);
VEKGEOM_EXPORT int SgCoordRefGetSrId(const COORDREF* coordref, int32_t* srid);
/* Copies the text (or "") into buffer of size bytes; SG_TEXT_TOO_LONG when it does not fit. */
VEKGEOM_EXPORT int SgCoordRefGetDescription(const COORDREF* coordref, char* buffer, int32_t size);
/* Derived values: rounding = 1 / units (0 for units <= 0), half unit = rounding / 2. */
VEKGEOM_EXPORT double ZirCalcCRound(double units);
VEKGEOM_EXPORT double ZirCalcHalfSU(double round);

/* ---- System units ------------------------------------------------------------------- */

/* *system = trunc((value - false_origin) x units + 0.5). SG_COORD_OUT_OF_BOUNDS when value
 * lies below the false origin, the result above 2147483647, or value is not a number;
 * SG_INVALID_SYSTEM_UNITS for units not above 0. *system is untouched on failure. */
VEKGEOM_EXPORT int ZirValueToSystem(double false_origin, double units, double value,
                                    int32_t* system);
/* *value = false_origin + system / units (round and halfsu are the reference's derived
 * values for the axis; accepted for the call's shape, not needed for the result). */
VEKGEOM_EXPORT int ZirValueToPlane(double false_origin, double units, double round, double halfsu,
                                   int32_t system, double* value);
/* count points (and Z, M where both the input and output arrays are given) to coordinates,
 * each value as ZirValueToPlane does; flags must be 0. */
VEKGEOM_EXPORT int ZirSimplePointsToPlane(const COORDREF* coordref, int32_t count, int32_t flags,
                                          const POINT* points, const int32_t* z, const int32_t* m,
                                          SG_POINT* out, double* outz, double* outm);
VEKGEOM_EXPORT int ZirSimplePointsToSystem(const COORDREF* coordref, int32_t count, int32_t flags,
                                           const SG_POINT* points, const double* z, const double* m,
                                           POINT* out, int32_t* outz, int32_t* outm);
/* An envelope in coordinates to system units, clipped to the plane; SG_INVALID_ENVELOPE when
 * it is inside out, SG_COORD_OUT_OF_BOUNDS when it lies wholly outside the plane. */
VEKGEOM_EXPORT int ZirEnvelopeToSystem(const COORDREF* coordref, const TQ_ENVELOPE* in,
                                       ENVELOPE* out);

/* ---- Shapes -------------------------------------------------------------------------- */

/* A new nil, active shape with its own copy of coordref (null: a new default reference). */
VEKGEOM_EXPORT int SgShapeCreate(const COORDREF* coordref, FEATURE_STRUCT** shape);
/* Releases a shape of SgShapeCreate with its arrays and reference (null allowed). */
VEKGEOM_EXPORT void SgShapeFree(FEATURE_STRUCT* shape);
/* target becomes an independent copy (header, arrays, reference values); target's own
 * arrays and reference are reused. */
VEKGEOM_EXPORT int SgShapeDuplicate(const FEATURE_STRUCT* source, FEATURE_STRUCT* target);
/* Non-zero for a shape without geometry (entity 0 or no points). */
VEKGEOM_EXPORT int SgShapeIsNil(const FEATURE_STRUCT* shape);
/* Room for count points: XY, and Z / M when asked (a Z or M array not asked for is freed).
 * Arrays already large enough are kept as they are, so a reused shape allocates nothing. */
VEKGEOM_EXPORT int ZirShapeAllocate(FEATURE_STRUCT* shape, int32_t count, int32_t with_z,
                                    int32_t with_m);
/* Copies source's header and points into target (e.g. the shape of a compressed feature
 * record), growing target's arrays through ZirShapeAllocate; target's tag and coordref
 * stay. */
VEKGEOM_EXPORT int ZirShapeMemcpy(FEATURE_STRUCT* target, const FEATURE_STRUCT* source);
/* The library's checks for the shape's entity type: 0, or the first failed rule
 * (SG_SELF_INTERSECTING for a simple line that crosses itself, ...). */
VEKGEOM_EXPORT int ZirShapeVerify(const FEATURE_STRUCT* shape);
VEKGEOM_EXPORT int ZirShapeIsActive(const FEATURE_STRUCT* shape);
/* Marks a caller-owned record (zero-filled or read from the wire) as a live shape. */
VEKGEOM_EXPORT int ZirShapeSetActive(FEATURE_STRUCT* shape);
VEKGEOM_EXPORT int SgShapeIs3D(const FEATURE_STRUCT* shape);
VEKGEOM_EXPORT int SgShapeIsMeasured(const FEATURE_STRUCT* shape);
/* Recomputes envelope, Z and M ranges, length and area from the points and flags them. */
VEKGEOM_EXPORT int ZirShapeSetCalcFlags(FEATURE_STRUCT* shape);
/* Sets (non-zero) or clears the length's computed flag. */
VEKGEOM_EXPORT int ZirShapeSetLengthFlag(FEATURE_STRUCT* shape, int32_t computed);
/* Envelope and Z/M ranges into the header (SG_CALC_ENVELOPE). */
VEKGEOM_EXPORT int ZirNvelop(FEATURE_STRUCT* shape);
/* Length (lines; perimeter of areas) and area, system units, into the header and *out. */
VEKGEOM_EXPORT int ZirShapeCalcLength(FEATURE_STRUCT* shape, double* length);
VEKGEOM_EXPORT int ZirShapeCalcArea(FEATURE_STRUCT* shape, double* area);
/* The shape's reference copied into coordref. */
VEKGEOM_EXPORT int SgShapeGetCoordRef(const FEATURE_STRUCT* shape, COORDREF* coordref);
/* Appends part (a shape of the same kind, same reference values) to shape as new parts;
 * flags must be 0. A point and points give a multipoint, lines a multiline, areas a
 * multi-area (SG_PARTS_OVERLAP when the new part overlaps one already there). */
VEKGEOM_EXPORT int SgShapeAddPart(const FEATURE_STRUCT* part, FEATURE_STRUCT* shape, int32_t flags);
/* Every point (separators left out) in coordinates into points (room for SgShapeGetNumPoints
 * points), z and m when given and the shape has them; part_offsets (one per part, may be
 * null) gets each part's first point index; with rings_wanted non-zero, ring_offsets (one per
 * ring and one more, zeroed by the caller) gets each ring's first point index (areas;
 * other kinds one entry per part), the first being 0. */
VEKGEOM_EXPORT int SgShapeGetAllPoints(const FEATURE_STRUCT* shape, int32_t rings_wanted,
                                       int32_t* part_offsets, int32_t* ring_offsets,
                                       SG_POINT* points, double* z, double* m);
/* Parts and subparts (rings of areas; one per part for other kinds). */
VEKGEOM_EXPORT int SgShapeGetNumParts(const FEATURE_STRUCT* shape, int32_t* parts,
                                      int32_t* subparts);
/* Points of the whole shape (part 0) or of part p from 1 (subpart 0: all its rings, else
 * ring s from 1), separators left out. */
VEKGEOM_EXPORT int SgShapeGetNumPoints(const FEATURE_STRUCT* shape, int32_t part, int32_t subpart,
                                       int32_t* count);
/* Envelope in coordinates; SG_INVALID_ENVELOPE for a nil shape. */
VEKGEOM_EXPORT int SgShapeGetExtent(const FEATURE_STRUCT* shape, TQ_ENVELOPE* extent);
/* Z and M ranges in coordinates; SG_INVALID_PARAM_VALUE when the shape has no such values. */
VEKGEOM_EXPORT int SgShapeGetZRange(const FEATURE_STRUCT* shape, double* minz, double* maxz);
VEKGEOM_EXPORT int SgShapeGetMRange(const FEATURE_STRUCT* shape, double* minm, double* maxm);
/* Length and area in coordinate units. */
VEKGEOM_EXPORT int SgShapeGetLength(const FEATURE_STRUCT* shape, double* length);
VEKGEOM_EXPORT int SgShapeGetArea(const FEATURE_STRUCT* shape, double* area);

/* ---- Generators ---------------------------------------------------------------------
 * Points in coordinates, converted through the shape's reference; z and m may be null.
 * part_offsets holds parts entries, the index of each part's first point (the first 0).
 * The shape's arrays are reused when large enough. Checked generators refuse what the entity
 * type does not allow; the Sub generators only build (ZirShapeVerify checks afterwards). */
VEKGEOM_EXPORT int SgShapeGeneratePoint(int32_t count, const SG_POINT* points, const double* z,
                                        const double* m, FEATURE_STRUCT* shape);
VEKGEOM_EXPORT int SgShapeGenerateSimpleLine(int32_t count, int32_t parts,
                                             const int32_t* part_offsets, const SG_POINT* points,
                                             const double* z, const double* m,
                                             FEATURE_STRUCT* shape);
VEKGEOM_EXPORT int SgShapeGenerateLine(int32_t count, int32_t parts, const int32_t* part_offsets,
                                       const SG_POINT* points, const double* z, const double* m,
                                       FEATURE_STRUCT* shape);
/* A part of an area holds its rings one after another, each closed; the generator orients
 * outer rings clockwise and holes counterclockwise. */
VEKGEOM_EXPORT int SgShapeGeneratePolygon(int32_t count, int32_t parts, const int32_t* part_offsets,
                                          const SG_POINT* points, const double* z, const double* m,
                                          FEATURE_STRUCT* shape);
/* The closed rectangle of the envelope (coordinates) as an area. */
VEKGEOM_EXPORT int SgShapeGenerateRectangle(const TQ_ENVELOPE* envelope, FEATURE_STRUCT* shape);
VEKGEOM_EXPORT int SgSubShapeGeneratePoint(int32_t count, const SG_POINT* points, const double* z,
                                           const double* m, FEATURE_STRUCT* shape);
/* mode: the linear entity type to build, SG_LINE_SHAPE or SG_SIMPLE_LINE_SHAPE. */
VEKGEOM_EXPORT int SgSubGenerateLinearShape(int32_t count, int32_t parts,
                                            const int32_t* part_offsets, const SG_POINT* points,
                                            const double* z, const double* m, int32_t mode,
                                            FEATURE_STRUCT* shape);
VEKGEOM_EXPORT int SgSubShapeGeneratePolygon(int32_t count, int32_t parts,
                                             const int32_t* part_offsets, const SG_POINT* points,
                                             const double* z, const double* m,
                                             FEATURE_STRUCT* shape);

/* ---- Flat shape buffer (docs/formats/flat_shape_buffer.md) ---------------------------- */

/* Bytes SgShapeToBinaryByteOrder writes for the shape. */
VEKGEOM_EXPORT int SgShapeGetBinarySize(const FEATURE_STRUCT* shape, int32_t* size);
/* Writes the buffer (byte_order: SG_HOST_ORDER, SG_LITTLE_ENDIAN, SG_BIG_ENDIAN) into
 * buffer of capacity bytes; *size the bytes written. SG_BINARY_TOO_SMALL when it does not
 * fit (nothing written). */
VEKGEOM_EXPORT int SgShapeToBinaryByteOrder(const FEATURE_STRUCT* shape, int32_t byte_order,
                                            int32_t capacity, void* buffer, int32_t* size);
/* Reads size bytes into shape (arrays reused), converting through the shape's reference.
 * Blocks the type word announces but the bytes do not hold (Z, M, ids, curves) are taken as
 * absent. Curve records are not applied: arcs come as their chords. */
VEKGEOM_EXPORT int SgShapeFromBinaryByteOrder(FEATURE_STRUCT* shape, int32_t byte_order,
                                              int32_t size, const void* buffer);

/* ---- Filter tests (outside/vekgeom/README.md gives each method's meaning) ----------- */

/* Envelope relation test of the filter shape of spec against a candidate envelope (system
 * units) for method: SG_ENVP_CANNOT_HOLD, SG_ENVP_UNDECIDED or SG_ENVP_HOLDS (only when the
 * envelopes make it certain); SG_INVALID_SEARCH_METHOD for a method outside 0-13, 15, 16. */
VEKGEOM_EXPORT int SgSearchEnvelopeTest(SG_FEATURE_SPEC* spec, const ENVELOPE* envelope,
                                        int32_t method);
/* Exact comparison of the candidate shape with spec's filter shape: 0 when method's relation
 * holds, 1 when it does not, negative on error. mark (may be null) is read (a decided mark
 * answers without geometry) and updated; with option 1 the relation bits are filled too.
 * result (may be null) receives the DE-9IM matrix for method 16 (and with option 1). For
 * method 16 the comparison holds when the shapes' envelopes meet; the relation text decides
 * afterwards (SgRelationEvaluate). */
VEKGEOM_EXPORT int SgSearchCompare(SG_FEATURE_SPEC* spec, const FEATURE_STRUCT* shape,
                                   int32_t method, int32_t* mark, SG_RESULT_AREA* result,
                                   int32_t option);
/* Evaluates a relation text (or its compiled form) against the matrix of result: 1 holds,
 * 0 does not, SG_RELATION_SYNTAX_ERROR for a bad text, SG_INVALID_PARAM_VALUE when result
 * holds no matrix. Entity types are those of the filter shape and the feature. */
VEKGEOM_EXPORT int SgRelationEvaluate(int32_t filter_entity, int32_t feature_entity, int32_t* mark,
                                      const SG_RESULT_AREA* result, const char* relation);
/* Compiles a relation text into *compiled, a zero-ended byte string (heap memory, the caller
 * frees it with free()). SG_RELATION_SYNTAX_ERROR for a bad text (*compiled null). */
VEKGEOM_EXPORT int SgCompareCompile(const char* relation, char** compiled);

/* ---- Operations through GEOS (system units of the shapes' common reference) ----------
 * Two-shape operations refuse shapes of different references (SG_INCOMPATIBLE_COORDREFS)
 * and shapes that are not live (SG_INVALID_SHAPE_HANDLE). Results are rounded to system
 * units, generated as the generators do (areas oriented), without Z or M, and take the
 * first shape's reference; a result's atoms of its highest dimension make the target shape
 * (nil when the result is empty). */
enum {
  SG_RELATE_TOUCHES = 1,
  SG_RELATE_WITHIN = 2,  /* a lies within b */
  SG_RELATE_OVERLAPS = 3,
  SG_RELATE_EQUALS = 4,
  SG_RELATE_DISJOINT = 5,
  SG_RELATE_CROSSES = 6,
  SG_RELATE_CONTAINS = 7 /* a contains b */
};
enum {
  SG_OVERLAY_UNION = 1,
  SG_OVERLAY_DIFFERENCE = 2, /* a minus b */
  SG_OVERLAY_SYMMETRIC_DIFFERENCE = 3,
  SG_OVERLAY_INTERSECTION = 4
};
/* 1 when the relation holds between a and b, 0 when not, else a code. */
VEKGEOM_EXPORT int SgShapeRelate(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b,
                                 int32_t relation);
/* Union, difference and symmetric difference refuse shapes of different dimensions
 * (SG_INCOMPATIBLE_SHAPES) unless one is nil. */
VEKGEOM_EXPORT int SgShapeOverlayOp(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b, int32_t op,
                                    FEATURE_STRUCT* target);
/* The intersection's areas, lines and points as targets[0], [1] and [2] (each nil when the
 * intersection has none of that dimension). */
VEKGEOM_EXPORT int SgShapeIntersectParts(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b,
                                         FEATURE_STRUCT* const targets[3]);
/* Buffer of distance coordinate units (above 0: SG_INVALID_RADIUS), segments per quarter
 * circle (at least 1). */
VEKGEOM_EXPORT int SgShapeBuffer(const FEATURE_STRUCT* a, double distance, int32_t segments,
                                 FEATURE_STRUCT* target);
VEKGEOM_EXPORT int SgShapeConvexHull(const FEATURE_STRUCT* a, FEATURE_STRUCT* target);
/* The shape cut to the envelope (coordinates). */
VEKGEOM_EXPORT int SgShapeClip(const FEATURE_STRUCT* a, const TQ_ENVELOPE* envelope,
                               FEATURE_STRUCT* target);
/* Shortest distance between the shapes in coordinate units; nil shapes: SG_INVALID_SHAPE. */
VEKGEOM_EXPORT int SgShapeDistance(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b,
                                   double* distance);
/* A point on the shape (inside for areas), in coordinates. */
VEKGEOM_EXPORT int SgShapeLabelPoint(const FEATURE_STRUCT* a, SG_POINT* point);
/* The shape with its lines and rings thinned as GEOS's topology-preserving simplification
 * does, tolerance in coordinate units (0 or more); points are kept as they are. */
VEKGEOM_EXPORT int SgShapeSimplify(const FEATURE_STRUCT* a, double tolerance,
                                   FEATURE_STRUCT* target);
/* Shapes built from the lines of a (rings of areas count as lines): kind SG_AREA_SHAPE the
 * areas the lines enclose (GEOS's polygonize), SG_LINE_SHAPE the lines merged where they
 * meet end to end. node non-zero: the lines are first split where they cross. Flag bits:
 * SG_BUILD_DISSOLVE merges the built shapes into as few parts as they allow;
 * SG_BUILD_STRICT refuses (SG_INVALID_SHAPE) lines that bound no area when areas are built.
 * Nothing built: SG_ALL_SLIVERS. */
enum { SG_BUILD_DISSOLVE = 1, SG_BUILD_STRICT = 2 };
VEKGEOM_EXPORT int SgShapeBuild(const FEATURE_STRUCT* a, int32_t kind, int32_t node, int32_t flags,
                                FEATURE_STRUCT* target);
/* Part number part (from 1) with its rings, Z and M as the target; SG_PART_NOT_FOUND. */
VEKGEOM_EXPORT int SgShapeGetPart(const FEATURE_STRUCT* a, int32_t part, FEATURE_STRUCT* target);

#ifdef __cplusplus
}
static_assert(sizeof(POINT) == 8, "XY arrays travel as pairs of 32-bit integers");
static_assert(sizeof(SG_FEATURE_SPEC) == 48, "the feature spec is a 48-byte record");
#endif

#endif

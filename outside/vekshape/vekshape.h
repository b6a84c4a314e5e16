// The shapefile library of the shapefile loader: shapefiles (.shp/.shx) with their attribute
// tables (.dbf), projection files (.prj) and code-page files (.cpg); shape records and their
// attribute values.
#ifndef OUTSIDE_VEKSHAPE_VEKSHAPE_H
#define OUTSIDE_VEKSHAPE_VEKSHAPE_H

#define VEKSHAPE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Results and reasons. ShapeFile_ErrorCode gives the last one of the calling thread,
   ShapeIO_Message its text. */
enum {
  SHAPE_OK = 0,
  SHAPE_E_OPEN = 1,        /* the file cannot be opened or created */
  SHAPE_E_FORMAT = 2,      /* not a shapefile, or a damaged one */
  SHAPE_E_MEMORY = 3,      /* out of memory */
  SHAPE_E_EOF = 4,         /* no record left */
  SHAPE_E_WRITE = 5,       /* a write failed */
  SHAPE_E_ARGUMENT = 6,    /* a missing or invalid argument */
  SHAPE_E_NO_ATTRIBUTES = 7, /* the shapefile has no attribute table open */
  SHAPE_E_TYPE = 8,        /* a record's shape type does not fit the file's */
  SHAPE_E_RECORD = 9,      /* a record cannot be read */
  SHAPE_E_FIELD = 10,      /* no such attribute field */
  SHAPE_E_FIELD_WRITE = 21, /* some attribute field cannot be written */
  SHAPE_E_NULL_VALUE = 25, /* the attribute value is NULL or cannot be read */
  SHAPE_E_PARTS = 30,      /* part offsets out of order or outside the points */
  SHAPE_E_POINTS = 31,     /* too few points for a part of this shape type */
  SHAPE_E_RING = 32,       /* a polygon ring is not closed */
  SHAPE_E_COORDINATE = 33, /* a coordinate is not a finite number */
  SHAPE_E_NO_PROJECTION = 46 /* the shapefile has no projection file */
};

/* Shape types of the shapefile format. */
enum {
  SHAPE_NIL = 0, SHAPE_POINT = 1, SHAPE_ARC = 3, SHAPE_POLYGON = 5, SHAPE_MULTIPOINT = 8,
  SHAPE_POINTZ = 11, SHAPE_ARCZ = 13, SHAPE_POLYGONZ = 15, SHAPE_MULTIPOINTZ = 18,
  SHAPE_POINTM = 21, SHAPE_ARCM = 23, SHAPE_POLYGONM = 25, SHAPE_MULTIPOINTM = 28
};

typedef struct SHAPE_FILE SHAPE_FILE; /* an open shapefile */

/* An attribute field: its name (10 characters and a terminating zero), type letter ('C' text,
   'N' number, 'F' floating number, 'D' date, 'L' logical), width and decimals. */
typedef struct {
  char name[11];
  char type;
  unsigned char width;
  unsigned char decimals;
} SHAPE_ATTR_FIELD;

/* A shapefile's description (ShapeFile_MetaData). Bounds of an empty file are 0. An M range
   whose minimum lies above its maximum means the file holds no measures. fields belongs to the
   shapefile and stays valid until it is closed. */
typedef struct {
  long version;
  long shape_type;
  long shape_count;
  double min_x, min_y, max_x, max_y;
  double min_z, max_z;
  double min_m, max_m;
  long code_page; /* 0 none known, else the number of the attribute table's code page */
  long field_count;
  SHAPE_ATTR_FIELD* fields;
  char coordsys[1024]; /* the projection text, "" without one */
} SHAPE_FILE_DESC;

/* A shape record: the type, the points (X and Y pairs in xy; z and m one value per point, or null
   when the record has none) and the parts (the index of each part's first point). A nil record
   has type 0 and no points. The library owns the arrays; the record carries its attribute row. */
typedef struct SHAPE_RECORD {
  long shape_type;
  long point_count;
  double* xy;
  double* z;
  double* m;
  long part_count;
  long* parts;
  void* internal;
} SHAPE_RECORD;

/* An attribute value as ShapeAttribute_GetColumn reads it, by the field's type letter: text
   (UTF-8, trailing blanks removed) for 'C'; number for 'N' and 'F'; year, month (1-12) and day
   for 'D'; logical 0 false, 1 true, 2 unknown for 'L'. */
typedef struct {
  char type;
  char text[1024];
  double number;
  int year, month, day;
  int logical;
} SHAPE_ATTR_VALUE;

/* Called with a name this library cannot use (an empty base name) before the open or create
   fails with SHAPE_E_OPEN. Names need not be 8.3 here; the result is not used. */
typedef int (*SHAPE_NAME_ACTION)(const char* name);
VEKSHAPE_EXPORT void ShapeFile_Not8Dot3_Action(SHAPE_NAME_ACTION action);

/* mode 1 reads, 2 reads and appends. The name may carry ".shp" (any case) or no extension.
   Null on failure; the reason from ShapeFile_ErrorCode. */
VEKSHAPE_EXPORT SHAPE_FILE* ShapeFile_Open(const char* name, int mode);
/* Creates (replaces) a shapefile of that shape type; null on failure. */
VEKSHAPE_EXPORT SHAPE_FILE* ShapeFile_Create(const char* name, long shape_type);
VEKSHAPE_EXPORT int ShapeFile_Close(SHAPE_FILE* file);
/* what 1: every file of the shapefile (.shp, .shx, .dbf, .prj, .cpg); 2: its attribute table
   (.dbf, .cpg). Files that do not exist are no error. */
VEKSHAPE_EXPORT int ShapeFile_Delete(const char* name, int what);
VEKSHAPE_EXPORT int ShapeFile_MetaData(SHAPE_FILE* file, SHAPE_FILE_DESC* description);
/* Non-zero when the file's records carry no measures. */
VEKSHAPE_EXPORT int ShapeFile_IsNilMeasure(SHAPE_FILE* file);
/* The next record (numbers from 1) with its attribute row; SHAPE_E_EOF after the last one. */
VEKSHAPE_EXPORT int ShapeFile_ReadSequential(SHAPE_FILE* file, long* record_number, SHAPE_RECORD* shape);
/* Appends the record and, when the file has an attribute table, the record's attribute row
   (fields matched by name; missing ones NULL); *count is raised by one. */
VEKSHAPE_EXPORT int ShapeFile_WriteSequential(SHAPE_FILE* file, long* count, const SHAPE_RECORD* shape);
VEKSHAPE_EXPORT int ShapeFile_ErrorCode(void);
VEKSHAPE_EXPORT const char* ShapeIO_Message(int code);

/* The first line of the shapefile's .prj into text (1024 bytes); SHAPE_E_NO_PROJECTION without. */
VEKSHAPE_EXPORT int ShapeCoordSys_Get(SHAPE_FILE* file, char* text);

/* Opens the attribute table beside an open shapefile (its .dbf, any case of the extension). */
VEKSHAPE_EXPORT int ShapeAttribute_Open(SHAPE_FILE* file);
/* Creates the attribute table of a created shapefile with these fields (UTF-8 text);
   SHAPE_E_FIELD_WRITE when some field cannot be written (ShapeAttribute_Verify). flags: 0. */
VEKSHAPE_EXPORT int ShapeAttribute_Create(SHAPE_FILE* file, long count, const SHAPE_ATTR_FIELD* fields, int flags);
/* 1 when the field can be written to an attribute table, 0 when not. level: 2 (every check). */
VEKSHAPE_EXPORT int ShapeAttribute_Verify(const SHAPE_ATTR_FIELD* field, int level);
/* The value of field number field (from 1) of the record's attribute row; SHAPE_E_NULL_VALUE
   when it is NULL or cannot be read. */
VEKSHAPE_EXPORT int ShapeAttribute_GetColumn(const SHAPE_RECORD* shape, long field, SHAPE_ATTR_VALUE* value);

/* A record to read into. file, flags, with_z and with_m are hints; null without memory. */
VEKSHAPE_EXPORT SHAPE_RECORD* Shape_AllocateEx(SHAPE_FILE* file, int flags, int with_z, int with_m);
VEKSHAPE_EXPORT void Shape_Free(SHAPE_RECORD* shape);
VEKSHAPE_EXPORT int Shape_IsNil(const SHAPE_RECORD* shape);
/* Non-zero when the record carries no measures (none, or only the format's no-data values). */
VEKSHAPE_EXPORT int Shape_IsNilMeasure(const SHAPE_RECORD* shape);
/* 0 when the record is sound: part offsets ascending from 0 within the points, enough points per
   part (2 for a line, 4 for a ring), closed rings, finite coordinates; else the reason.
   flags and level: 0 and 1. */
VEKSHAPE_EXPORT int Shape_Verify(SHAPE_FILE* file, const SHAPE_RECORD* shape, int flags, int level);
/* Calls action with each part as a record of its own (points, Z, M and the attribute row of the
   whole), in order; stops at and returns the first non-zero result, else 0. */
VEKSHAPE_EXPORT int Shape_BreakUp(const SHAPE_RECORD* shape, int (*action)(SHAPE_RECORD* part));
VEKSHAPE_EXPORT const char* Shape_TypeName(long shape_type);

#ifdef __cplusplus
}
#endif

#endif

// MDSYS.SDO_GEOMETRY as OCI hands it over: the object image, its null-indicator structure,
// the object block that opens one fetched value, and the types and object a session pins and
// allocates once and frees when it closes. Images are sized with sizeof: with 8-byte
// collection references the geometry image is 128 bytes, not the 120 of 4-byte ones.
#pragma once

#include <cstdint>

#include "dblayer/oci8/sdo/sdo_geometry.h"
#include "outside/oci8/oci.h"

struct DB_SDO_POINT_TYPE {
  OCINumber x;
  OCINumber y;
  OCINumber z;
};

struct DB_SDO_POINT_TYPE_IND {
  OCIInd atomic;
  OCIInd x;
  OCIInd y;
  OCIInd z;
};

struct DB_SDO_GEOMETRY {
  OCINumber sdo_gtype;
  OCINumber sdo_srid;
  DB_SDO_POINT_TYPE sdo_point;
  OCIArray* sdo_elem_info;
  OCIArray* sdo_ordinates;
};

struct DB_SDO_GEOMETRY_IND {
  OCIInd atomic;
  OCIInd sdo_gtype;
  OCIInd sdo_srid;
  DB_SDO_POINT_TYPE_IND sdo_point;
  OCIInd sdo_elem_info;
  OCIInd sdo_ordinates;
};

// One fetched value being read: filled by db_geometry_object_open; the SRID goes into the
// shape record the block points to (none: not kept).
struct DB_SDO_OBJECT_BLOCK {
  DB_SDO_GEOMETRY* object;
  DB_SDO_GEOMETRY_IND* indicator;
  int32_t elem_count;
  int32_t ordinate_count;
  int32_t point_flag;
  sdoGEOMETRY* shape;
};

// A session's SDO_GEOMETRY types, pinned for the session, and one geometry image with its
// indicator structure for single-value fetches.
struct DB_SDO_SESSION {
  OCIType* geometry_type;
  OCIType* point_type;
  OCIType* elem_info_type;
  OCIType* ordinate_type;
  DB_SDO_GEOMETRY* object;
  DB_SDO_GEOMETRY_IND* indicator;
};

struct DB_SESSION;

// The session's block, pinned and allocated on first use: 0, -12 or the OCI status of the
// first failing pin (nothing is kept then).
int db_sdo_session_get(DB_SESSION* session, DB_SDO_SESSION** sdo);
// Frees the session's block (and the collections OCI made in its image); nothing when none.
void db_sdo_session_free(DB_SESSION* session);

// Prepares the block for reading one fetched value: 0, -999 when the value is null or empty,
// or the status of a failing collection call.
int db_geometry_object_open(DB_SESSION* session, DB_SDO_OBJECT_BLOCK* block,
                            DB_SDO_GEOMETRY* object, DB_SDO_GEOMETRY_IND* indicator);

/* Records shared across the system's families: the extended error record, envelopes and
 * the column type codes. Fixed-width fields: these records are stored and sent. */
#ifndef VEK_VEK_TYPES_H
#define VEK_VEK_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Extended error record: product code (-51 when a DBMS error was stored), DBMS error number,
 * the DBMS text and a second message. Clear: both codes 0, both messages empty. */
typedef struct {
  int32_t error_code;
  int32_t dbms_code;
  char message[512];
  char message2[4096];
} TQ_ERROR;

/* Envelope in coordinates. */
typedef struct {
  double minx;
  double miny;
  double maxx;
  double maxy;
} TQ_ENVELOPE;

/* Envelope in integer system units. */
typedef struct {
  int32_t minx;
  int32_t miny;
  int32_t maxx;
  int32_t maxy;
} ENVELOPE;

/* Column type codes. */
enum {
  TQ_SMALLINT = 1,
  TQ_INTEGER = 2,
  TQ_FLOAT = 3,
  TQ_DOUBLE = 4,
  TQ_STRING = 5,
  TQ_BLOB = 6,
  TQ_DATE = 7,
  TQ_SHAPE = 8,
  TQ_RASTER = 9
};

#ifdef __cplusplus
}
static_assert(sizeof(TQ_ERROR) == 4616, "TQ_ERROR is stored and sent");
static_assert(sizeof(ENVELOPE) == 16, "ENVELOPE is sent");
static_assert(sizeof(TQ_ENVELOPE) == 32, "TQ_ENVELOPE is sent");
#endif

#endif

/* The records of an instance's listener that administration clients receive: its status,
 * its connected users, the statistics of its server processes and the locks they hold.
 * Fixed-width fields: the records are sent. */
#ifndef VEK_TQ_INSTANCE_RECORDS_H
#define VEK_TQ_INSTANCE_RECORDS_H

#include <stdint.h>

#include "vek/tq_wire_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  RELEASE release;
  int32_t connections;
  int32_t systemNode;
} TQ_INSTANCE_STATUS;

typedef struct {
  int32_t svrpid;
  int32_t csTime;
  int32_t xdrNeeded;
  char sysname[33];
  char nodename[33];
  char username[33];
} TQ_INSTANCE_USER;

typedef struct {
  int32_t pid;
  int32_t rCount;
  int32_t wCount;
  int32_t opCount;
  int32_t numLocks;
  int32_t fbPartial;
  int32_t fbCount;
  int32_t extraCount;
  int32_t fbKBytes;
} TQ_INSTANCE_STATS;

typedef struct {
  int32_t pid;
  int16_t layerID;
  int32_t lockType;
} TQ_INSTANCE_LOCK;

typedef struct {
  int32_t pid;
  int32_t id; /* state, registration or version id */
  int16_t lockType;
} TQ_INSTANCE_STATE_LOCK;
typedef TQ_INSTANCE_STATE_LOCK TQ_INSTANCE_TABLE_LOCK;
typedef TQ_INSTANCE_STATE_LOCK TQ_INSTANCE_VERSION_LOCK;

#ifdef __cplusplus
}
#endif

#endif

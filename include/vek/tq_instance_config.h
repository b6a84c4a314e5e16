/* The listener's instance configuration, filled from "valmond.defs" by read_configuration and
 * sent to clients by the instance-configuration XDR record. The host allocates and owns it.
 *
 * Fields stand in the order of the configuration file's keys (the comment names each key).
 * Clients receive a record whose first 27 numbers are ordered differently; the host converts
 * one into the other. Fixed-width fields throughout: the record is sent. */
#ifndef VEK_TQ_INSTANCE_CONFIG_H
#define VEK_TQ_INSTANCE_CONFIG_H

#ifdef VEKAPI_TQ_INSTANCE_CONFIG_H
#error "the listener's own configuration record and the client's cannot meet in one source"
#endif

#include <stdint.h>

#include "vek/vek_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TQ_INSTANCE_PATH_LEN 512 /* each path: zero-terminated, at most 511 characters */
#define TQ_INSTANCE_HOST_DATA_WORDS 9

typedef struct {
  int32_t maxConnections;    /*  1 CONNECTIONS      default 64 */
  int32_t maxLocks;          /*  2 LOCKS            10000 */
  int32_t maxStateLocks;     /*  3 STATELOCKS       10000 */
  int32_t maxTableLocks;     /*  4 MAXTABLELOCKS    10000 */
  int32_t maxObjectLocks;    /*  5 OBJECTLOCKS      10000 */
  int32_t maxLayers;         /*  6 LAYERS           500 */
  int32_t maxRegistrations;  /*  7 REGISTRATIONS    1000 */
  int32_t maxRasterColumns;  /*  8 RASTERCOLUMNS    500 */
  int32_t childTimeout;      /*  9 TIMEOUT          10 */
  int32_t minNetBlockSize;   /* 10 MINBUFSIZE       16384 */
  int32_t maxNetBlockSize;   /* 11 MAXBUFSIZE       32768 */
  int32_t minNetObjCount;    /* 12 MINBUFOBJECTS (older MAXBUFCOUNT) 200 */
  int32_t maxBlobSize;       /* 13 MAXBLOBSIZE      1000000 */
  int32_t maxMemBlob;        /* 14 BLOBMEM          1000000 */
  int32_t autoCommitFreq;    /* 15 AUTOCOMMIT       1000 */
  int32_t maxInitFeats;      /* 16 MAXINITIALFEATS  10000 */
  int32_t maxDistinct;       /* 17 MAXDISTINCT      512 */
  int32_t maxStreams;        /* 18 MAXSTREAMS       25 */
  int32_t streamPoolSize;    /* 19 STREAMPOOLSIZE   3 */
  int32_t shapePointBufSize; /* 20 SHAPEPTSBUFSIZE  400000 */
  int32_t attributeBufSize;  /* 21 ATTRBUFSIZE      50000 */
  int32_t blobBufSize;       /* 22 BLOBBUFSIZE      30000 */
  int32_t rasterBufSize;     /* 23 RASTERBUFSIZE    102400 */
  int32_t maxArraySize;      /* 24 MAXARRAYSIZE     100 */
  int32_t maxArrayBytes;     /* 25 MAXARRAYBYTES    550000 */
  int32_t maxTimeDiff;       /* 26 MAXTIMEDIFF      -1 */
  int32_t maxMemDissolve;    /* 27 set by the host */
  char homePath[TQ_INSTANCE_PATH_LEN]; /* 28 "VEKHOME" when empty */
  char logPath[TQ_INSTANCE_PATH_LEN];  /* 29 LOGS: "UNUSED" */
  char tmpPath[TQ_INSTANCE_PATH_LEN];  /* 30 TEMP, else the environment */
  int32_t dbmsID;            /* 31 set by the host */
  int32_t extraSetting1;     /* 32 set by the host */
  int32_t stateCaching;      /* 33 STATECACHING switch, default 1 */
  int32_t tcpKeepAlive;      /* 34 TCPKEEPALIVE switch, default 0 */
  int32_t extraSetting2;     /* 35 set by the host */
  int32_t extraSetting3;     /* 36 set by the host */
  int32_t hostData[TQ_INSTANCE_HOST_DATA_WORDS]; /* 37 neither set nor read here; not sent */
  int32_t readOnly;          /* 38 READONLY switch, default 0; not sent */
} TQ_INSTANCE_CONFIG;

/* Fills config: built-in defaults, the temp path from "VEKTMP", "TEMP" or "TMP" (else "/tmp"),
 * the home path from "VEKHOME" when config's is empty, then the keys of the home's
 * "etc/valmond.defs". Unless quiet, reports the keys the file did not give, sets the logs
 * path to "UNUSED" when no LOGS line was met and checks the array buffer sizes. Returns 0
 * (also when the file cannot be opened: defaults stand); -1 when no home is known or the
 * array buffer sizes exceed MAXARRAYBYTES; -65 for a null config. */
VEK_EXPORT int read_configuration(TQ_INSTANCE_CONFIG* config, int32_t quiet);

/* Copies "VEKHOME" into the home path: 0; -1 (home path emptied) when it is unset or does not
 * fit. */
VEK_EXPORT int get_home_path(TQ_INSTANCE_CONFIG* config);

/* Sets the logs path to "UNUSED": 0. */
VEK_EXPORT int get_log_path(TQ_INSTANCE_CONFIG* config);

/* Copies "VEKTMP" into the temp path, else warns and stores "/tmp": 0. */
VEK_EXPORT int get_tmp_path(TQ_INSTANCE_CONFIG* config);

/* 0 when path (a trailing '/' or '\\' is removed in the caller's buffer first) is an existing
 * directory the process may read and write; the errno of a failed status query; -2 when it is
 * not a directory or lacks read and write access. quiet suppresses the messages. */
VEK_EXPORT int validate_path(char* path, int32_t quiet);
VEK_EXPORT int validate_read_only_path(char* path, int32_t quiet);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(TQ_INSTANCE_CONFIG) == 27 * 4 + 3 * 512 + 6 * 4 + 9 * 4 + 4,
              "TQ_INSTANCE_CONFIG is sent");
static_assert(offsetof(TQ_INSTANCE_CONFIG, homePath) == 108, "paths follow the 27 numbers");
static_assert(offsetof(TQ_INSTANCE_CONFIG, dbmsID) == 108 + 3 * 512, "dbmsID follows the paths");
static_assert(offsetof(TQ_INSTANCE_CONFIG, readOnly) == 1704, "readOnly is last");
#endif

#endif

/* An instance seen from outside, without a connection: its configuration and status, the
 * users, statistics and locks of its server processes, and its control (shutdown, pause,
 * resume, ending one server or all). server and instance name the listener as
 * TQ_connection_create takes them. Lists are allocated here and released with the matching
 * free call. */
#ifndef VEKAPI_TQ_INSTANCE_H
#define VEKAPI_TQ_INSTANCE_H

#include <stdint.h>

#include "vek/tq_instance_records.h"
#include "vek/vek_export.h"

#ifdef VEK_TQ_INSTANCE_CONFIG_H
#error "the listener's own configuration record and the client's cannot meet in one source"
#endif
#define VEKAPI_TQ_INSTANCE_CONFIG_H

VEK_BEGIN_C

#define TQ_INSTANCE_PATH_LEN 512

/* The instance configuration as clients receive it (numbers 1 to 27, the three paths, the
 * DBMS id and the further settings, in this order). An older listener leaves numbers 3, 4, 5,
 * 17, 19, 20 and 24 at 0. */
typedef struct {
  int32_t maxConnections;    /*  1 CONNECTIONS */
  int32_t maxLocks;          /*  2 LOCKS */
  int32_t maxStateLocks;     /*  3 STATELOCKS */
  int32_t maxTableLocks;     /*  4 MAXTABLELOCKS */
  int32_t maxObjectLocks;    /*  5 OBJECTLOCKS */
  int32_t childTimeout;      /*  6 TIMEOUT */
  int32_t minNetBlockSize;   /*  7 MINBUFSIZE */
  int32_t maxNetBlockSize;   /*  8 MAXBUFSIZE */
  int32_t minNetObjCount;    /*  9 MINBUFOBJECTS */
  int32_t maxMemDissolve;    /* 10 */
  int32_t maxBlobSize;       /* 11 MAXBLOBSIZE */
  int32_t maxMemBlob;        /* 12 BLOBMEM */
  int32_t autoCommitFreq;    /* 13 AUTOCOMMIT */
  int32_t maxInitFeats;      /* 14 MAXINITIALFEATS */
  int32_t maxDistinct;       /* 15 MAXDISTINCT */
  int32_t maxStreams;        /* 16 MAXSTREAMS */
  int32_t streamPoolSize;    /* 17 STREAMPOOLSIZE */
  int32_t maxLayers;         /* 18 LAYERS */
  int32_t maxRegistrations;  /* 19 REGISTRATIONS */
  int32_t maxRasterColumns;  /* 20 RASTERCOLUMNS */
  int32_t shapePointBufSize; /* 21 SHAPEPTSBUFSIZE */
  int32_t attributeBufSize;  /* 22 ATTRBUFSIZE */
  int32_t blobBufSize;       /* 23 BLOBBUFSIZE */
  int32_t rasterBufSize;     /* 24 RASTERBUFSIZE */
  int32_t maxArraySize;      /* 25 MAXARRAYSIZE */
  int32_t maxArrayBytes;     /* 26 MAXARRAYBYTES */
  int32_t maxTimeDiff;       /* 27 MAXTIMEDIFF (-1: not checked) */
  char homePath[TQ_INSTANCE_PATH_LEN];
  char logPath[TQ_INSTANCE_PATH_LEN];
  char tmpPath[TQ_INSTANCE_PATH_LEN];
  int32_t dbmsID;
  int32_t stateCaching;
  int32_t extraSetting1;
  int32_t tcpKeepAlive;
  int32_t extraSetting2;
  int32_t extraSetting3;
} TQ_INSTANCE_CONFIG;

/* Control operations. */
enum {
  TQ_INSTANCE_SHUTDOWN = 1, /* the listener stops in order */
  TQ_INSTANCE_PAUSE = 2,    /* no new connections; the connected go on */
  TQ_INSTANCE_RESUME = 3,   /* new connections again */
  TQ_INSTANCE_KILL = 4,     /* ends the server of the process id given */
  TQ_INSTANCE_KILL_ALL = 5  /* ends every server */
};

VEK_EXPORT int TQ_instance_configuration(const char* server, const char* instance,
                                         TQ_INSTANCE_CONFIG* config);
/* The release of the instance's VERSION row, the connection count and the system node. */
VEK_EXPORT int TQ_instance_status(const char* server, const char* instance,
                                  TQ_INSTANCE_STATUS* status);
VEK_EXPORT int TQ_instance_get_locks(const char* server, const char* instance,
                                     TQ_INSTANCE_LOCK** locks, int32_t* count);
VEK_EXPORT void TQ_instance_free_locks(TQ_INSTANCE_LOCK* locks, int32_t count);
VEK_EXPORT int TQ_instance_get_statistics(const char* server, const char* instance,
                                          TQ_INSTANCE_STATS** statistics, int32_t* count);
VEK_EXPORT void TQ_instance_free_statistics(TQ_INSTANCE_STATS* statistics, int32_t count);
VEK_EXPORT int TQ_instance_get_users(const char* server, const char* instance,
                                     TQ_INSTANCE_USER** users, int32_t* count);
VEK_EXPORT void TQ_instance_free_users(TQ_INSTANCE_USER* users, int32_t count);
/* operation: TQ_INSTANCE_SHUTDOWN .. TQ_INSTANCE_KILL_ALL; pid: the server's process id for
 * TQ_INSTANCE_KILL. password: the instance administrator's. Only a listener on this machine
 * takes it: -93 for a wrong password, -25 from another machine, -97 for a pid that is not
 * one of the instance's servers, -66 for an unknown operation. */
VEK_EXPORT int TQ_instance_control(const char* server, const char* instance, const char* password,
                                   int32_t operation, int32_t pid);
/* Starts the instance's listener from the installation home (null: "VEKHOME"); -209 when it
 * runs already. */
VEK_EXPORT int TQ_instance_start(const char* home, const char* password);

VEK_END_C

#ifdef __cplusplus
static_assert(sizeof(TQ_INSTANCE_CONFIG) == 27 * 4 + 3 * 512 + 6 * 4, "TQ_INSTANCE_CONFIG");
#endif

#endif

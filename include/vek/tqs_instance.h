/* An instance's registry values, its service and the event log. */
#ifndef VEK_TQS_INSTANCE_H
#define VEK_TQS_INSTANCE_H

#include "vek/vek_export.h"

VEK_BEGIN_C

/* One listed instance; allocated zeroed by TQS_ListService, released by the caller with
 * free(). */
typedef struct {
  char name[32];
  char description[256];
  char home[256];
  char nls_lang[288];
  char datasource[256];
} TQS_INSTANCE_INFO;

/* Room the caller gives TQS_GetKeyValue, terminating zero included. */
#define TQS_KEY_VALUE_SIZE 265

/* Registry values of an instance (instance null or empty: the DBMS-kind key itself).
 * 0 on success, -1 on failure with a message on standard error. VEK_DBA_PASSWORD is
 * written protected and read back unprotected. */
VEK_EXPORT int TQS_RegisterKey(const char* instance, const char* value_name, const char* text);
VEK_EXPORT int TQS_UnRegisterKey(const char* instance, const char* value_name);
VEK_EXPORT int TQS_GetKeyValue(const char* instance, const char* value_name, char* value);
VEK_EXPORT int TQS_DeleteInstanceKey(const char* instance);
VEK_EXPORT int TQS_RegisterService(const char* instance, const char* description,
                                   const char* home, const char* dba_password,
                                   const char* oracle_sid);
/* records: the caller's array of pointers, one per instance; each record is allocated here. */
VEK_EXPORT int TQS_ListService(const char* instance, int* count, TQS_INSTANCE_INFO** records);
VEK_EXPORT int TQS_RegisterEventLog(const char* source, const char* message_file);
VEK_EXPORT int TQS_UnRegisterEventLog(const char* source);

/* The instance's service. Positive results are system error numbers. */
VEK_EXPORT int TQS_CreateService(const char* service_name, const char* display_name,
                                 const char* binary_path, const char* dependencies,
                                 const char* account, const char* password);
VEK_EXPORT int TQS_DeleteService(const char* service_name);
/* state_text: room for 32 characters. */
VEK_EXPORT int TQS_QueryServiceStatus(const char* service_name, char* state_text);
VEK_EXPORT int TQS_start_service(const char* machine, const char* service_name, const char* home,
                                 const char* password);
VEK_EXPORT int TQS_stop_service(const char* service_name);
VEK_EXPORT int TQS_LogEvent(int type, int event_id, const char* source, const char* string1,
                            const char* string2, const char* string3);

VEK_END_C

#endif

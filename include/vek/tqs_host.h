/* Host, service and local-time lookups with a fixed calling form. Results of the host and
 * service lookups are the resolver's shared records: valid until the next lookup of the
 * process, one thread at a time. */
#ifndef VEK_TQS_HOST_H
#define VEK_TQS_HOST_H

#include <netdb.h>
#include <stdint.h>
#include <time.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* A broken-down time of nine 32-bit fields in the standard order; the DATE record of the wire
 * and of rows. Months count from 0, years from 1900, days of the year from 0. */
typedef struct TQS_TM {
  int32_t tm_sec;
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;
  int32_t tm_mon;
  int32_t tm_year;
  int32_t tm_wday;
  int32_t tm_yday;
  int32_t tm_isdst;
} TQS_TM;

/* Host lookup by name through the system resolver. The last two arguments belong to a
 * reentrant calling form and are ignored. Null when the name is null or unknown. */
VEK_EXPORT struct hostent* TQS_GetHostByName(const char* name, void* ignored_result,
                                             void* ignored_buffer);
/* Host lookup by a 4-byte IPv4 address in network byte order; same form. */
VEK_EXPORT struct hostent* TQS_GetHostByAddr(const char* address, void* ignored_result,
                                             void* ignored_buffer);
/* Service lookup for protocol (null: any). "port:N" (any case) with N from 1 to 65535 fills
 * *result with port N without a lookup; otherwise the services database is asked; otherwise a
 * plain number N fills *result the same way. A filled record points at service and protocol
 * (they must outlive it) and holds the port in network byte order. Null when nothing
 * matches, or when service is null, or when result is null and no entry was found. */
VEK_EXPORT struct servent* TQS_GetServByName(const char* service, const char* protocol,
                                             struct servent* result, void* ignored);

/* The local broken-down time of *value copied into *out. 0; -65 for a null pointer; -66 when
 * the time cannot be converted or does not fit the record (out is then zero-filled). */
VEK_EXPORT int TQS_localtime(const time_t* value, TQS_TM* out);

VEK_END_C

#ifdef __cplusplus
static_assert(sizeof(TQS_TM) == 36, "TQS_TM is sent and stored");
#endif

#endif

/* The installation's environment files in its "etc" directory: "dbinit.vek" sets and removes
 * environment variables of the calling process, "services.vek" names the instance's service. */
#ifndef VEK_ETC_FILES_H
#define VEK_ETC_FILES_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Size of the buffer Etc_service_get fills: a service name of at most 255 characters. */
#define ETC_SERVICE_NAME_SIZE 256

/* Applies home's "etc/dbinit.vek": "set NAME=VALUE" sets, "unset NAME" removes. Echoes the
 * applied lines to standard error when echo is nonzero or "VEKDBECHO" is set. Returns the
 * number of "set" lines applied, or -1 when the file cannot be opened or memory runs out. */
VEK_EXPORT int Etc_dbinit_set(const char* home, int32_t echo);

/* Copies the first word of the first entry of home's "etc/services.vek" into service, which
 * holds ETC_SERVICE_NAME_SIZE bytes. 0; -1 when the file cannot be opened, holds no entry, or
 * the word does not fit. */
VEK_EXPORT int Etc_service_get(const char* home, char* service);

VEK_END_C

#endif

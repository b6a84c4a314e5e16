/* Debug echo: the diagnostics stream of the whole system. */
#ifndef VEK_TQS_DEBUG_H
#define VEK_TQS_DEBUG_H

#include <stdio.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Prints with format to stream and flushes it, but only while the environment variable
 * "VEKVERBOSE" is set (to anything, even empty; looked up on every call). Returns 0, or -1
 * when printing or flushing fails. */
VEK_EXPORT int TQS_print_debug(FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

VEK_END_C

#endif

/* Result texts. */
#ifndef VEKAPI_TQ_ERROR_H
#define VEKAPI_TQ_ERROR_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Room of an error text, terminator included. */
#define TQ_ERROR_TEXT_ROOM 512

/* Writes the text of code (0 to -326, the warnings -1001 to -1012) into text, which holds
 * TQ_ERROR_TEXT_ROOM bytes: 0; non-zero (text empty) for a code without a text. */
VEK_EXPORT int TQ_error_get_string(int32_t code, char* text);

VEK_END_C

#endif

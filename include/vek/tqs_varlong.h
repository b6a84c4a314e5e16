/* varLONG: the variable-length coding of signed 32-bit values on which the compressed shape
 * buffer and the state lineages rest. Sign and magnitude, 1 to 5 bytes; the byte image is
 * written down in docs/formats/compressed_shape.md. */
#ifndef VEK_TQS_VARLONG_H
#define VEK_TQS_VARLONG_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Writes value at pos (room for 5 bytes) and gives the position after the last byte written.
 * -2147483648 has no coding: nothing is written and the result is null. */
VEK_EXPORT unsigned char* TQS_encode_varLONG(int32_t value, unsigned char* pos);

/* Reads one value at pos into *value and gives the position after the last byte read. Reads at
 * most 5 bytes; a coding longer than that, or one beyond 2147483647, gives null with *value 0.
 * The caller must know that 5 bytes are readable; bytes from a peer go through a decoder bounded
 * by the buffer's length instead. */
VEK_EXPORT const unsigned char* TQS_decode_varLONG(const unsigned char* pos, int32_t* value);

/* Total bytes the count values take as varLONGs (sign ignored). 0 for a null array. */
VEK_EXPORT int TQS_size_varLONG_array(const int32_t* values, int count);

VEK_END_C

#endif

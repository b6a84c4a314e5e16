/* Per-type pixel element functions of the server library: read one pixel of a buffer in
 * memory form (host order) as a double, or write a double into one pixel, rounded to the
 * nearest integer (halves away from zero) and saturated for the integer types. Buffers need no
 * alignment; the index must not be negative and must lie inside the caller's buffer. Writers
 * change that pixel only (the 1-bit and 4-bit writers keep the other bits of the byte). */
#ifndef VEK_TQS_PIXEL_ELEMENTS_H
#define VEK_TQS_PIXEL_ELEMENTS_H

#include "vek/vek_export.h"

VEK_BEGIN_C

VEK_EXPORT void TQS_pixel_read_1bit(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_4bit(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_uchar(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_char(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_ushort(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_short(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_ulong(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_long(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_float(const void* buffer, int index, double* value);
VEK_EXPORT void TQS_pixel_read_double(const void* buffer, int index, double* value);

/* 1bit: set for 0.5 or more. Unsigned types: 0 below 0. Integer types: NaN stores 0. float:
 * narrowed without saturation. */
VEK_EXPORT void TQS_pixel_write_1bit(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_4bit(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_uchar(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_char(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_ushort(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_short(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_ulong(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_long(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_float(void* buffer, int index, double value);
VEK_EXPORT void TQS_pixel_write_double(void* buffer, int index, double value);

VEK_END_C

#endif

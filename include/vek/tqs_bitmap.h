/* Growable bit set addressed from 0: the layer and raster-column numbers in use,
 * registrations, the versioned tables a state modified. One thread uses a set at a time. */
#ifndef VEK_TQS_BITMAP_H
#define VEK_TQS_BITMAP_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Bit i is (1u << (i % 32)) in words[i / 32]. Bits from bit_count on in the last word exist
 * but are never reported. */
typedef struct {
  int32_t bit_count;
  int32_t word_count; /* (bit_count + 31) / 32 */
  uint32_t* words;
} TQS_BITMAP;

/* A new set of nbits bits, all clear, or all set (spare bits of the last word included) when
 * initial is not 0. Null when nbits <= 0 or memory runs out. Release with TQS_Bitmap_Destroy. */
VEK_EXPORT TQS_BITMAP* TQS_Bitmap_Create(int nbits, int initial);
/* Every word all ones when value is not 0, else all zero. Nothing for null. */
VEK_EXPORT void TQS_Bitmap_Clear(TQS_BITMAP* set, int value);
/* Not 0 when bit i is set. An index outside 0..n-1 prints
 * "Bitmap range exceeded: testing bit %d out of %d\n" to stderr and gives 0. */
VEK_EXPORT uint32_t TQS_Bitmap_Test(const TQS_BITMAP* set, int i);
/* Sets (value not 0) or clears bit i: 0, or -1 for an index out of range. */
VEK_EXPORT int TQS_Bitmap_Set(TQS_BITMAP* set, int i, int value);
/* The bit count n. */
VEK_EXPORT int TQS_Bitmap_MaxBits(const TQS_BITMAP* set);
/* The smallest i, start <= i < n, whose bit equals value (0 or 1); -1 when there is none or
 * start is outside 0..n-1. */
VEK_EXPORT int TQS_Bitmap_Scan(const TQS_BITMAP* set, int start, int value);
/* Changes the bit count to nbits; new bits take value. nbits 0 destroys the set (the caller's
 * pointer is then stale) and gives 0; nbits < 0 gives -66; a failed reallocation gives -13 and
 * leaves the set as it was. */
VEK_EXPORT int TQS_Bitmap_ReSize(TQS_BITMAP* set, int nbits, int value);
/* Frees the words and the record. Nothing for null. */
VEK_EXPORT void TQS_Bitmap_Destroy(TQS_BITMAP* set);

VEK_END_C

#endif

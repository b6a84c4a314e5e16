/* Raster codecs shared by the server library and the raster client library: the block codec
 * of tile pixels, band masks (bitmaps), and the serialized band statistics and colour maps.
 * The byte formats are written down in docs/formats/raster_serialized.md. */
#ifndef VEK_TQS_RASTER_H
#define VEK_TQS_RASTER_H

#include <stdint.h>

#include "vek/tqs_compress.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Pixel type word (a band's and a tile's): bits 10-15 the compression code (0 none, 1 zlib),
 * bits 16-31 the pixel type (depth times 8 plus kind: 0 unsigned, 1 signed, 2 floating
 * point), bits 19-31 the depth in bits. Pixel types: 8 1bit, 32 4bit, 64 uchar, 65 char,
 * 128 ushort, 129 short, 256 ulong, 257 long, 258 float, 512 double. */

/* Turns a block of pixels in memory form (host order) into the encoded form in place: 16-,
 * 32- and 64-bit pixels most significant byte first (only the first pixel_bytes bytes; bytes
 * behind them are kept as they are), then the whole block deflated into scratch and copied
 * back when the compression code is 1. *byte_count is the block's length in, the encoded
 * length out. The block must hold the deflate worst case (1.01 times its length plus 12.5
 * bytes), and so must scratch when compressing. deflate is used only for code 1. Returns 0,
 * or -1 (after a debug message) for a pixel byte count that is not a whole number of pixels
 * or exceeds the block, a compression code other than 0 and 1, or a failed deflate. */
VEK_EXPORT int TQS_pixel_data_encode(void* block, int* byte_count, int pixel_bytes, int pixel_type,
                                     void* scratch, int scratch_capacity, TQS_ZSTREAM* deflate);

/* Turns an encoded block (source, *source_count bytes) back into memory form in destination,
 * which holds destination_capacity bytes; nothing is written past that. For a compressed
 * block *source_count receives the decoded length. Multi-byte pixels are inflated into
 * scratch first. Returns 0, or -1 (after a debug message) for a pixel byte count that is not
 * a whole number of pixels or exceeds the block, a block larger than the destination, a
 * compression code other than 0 and 1, or a failed inflate. */
VEK_EXPORT int TQS_pixel_data_decode(const void* source, int* source_count, void* destination,
                                     int destination_capacity, int pixel_bytes, int pixel_type,
                                     void* scratch, int scratch_capacity, TQS_ZSTREAM* inflate);

/* A bitmap of width times height bits: bit number y * width + x in byte i / 8 under the mask
 * 0x80 >> (i % 8). bits is owned by the bitmap only when it allocated them. */
typedef struct {
  int32_t bit_count;  /* width * height */
  int32_t byte_count; /* (bit_count + 7) / 8 */
  int32_t width;
  int32_t height;
  unsigned char* bits;
} TQS_RASTER_BITMAP;

/* A new bitmap, or null for a negative size, one whose serialized form would not fit an int
 * length (about 2^31 bits), or no memory. With the caller's bits the bitmap uses them (not
 * owned) and fills them with 0xFF (value non-zero) or 0 only when initialize is non-zero;
 * without, it allocates them filled by value. */
VEK_EXPORT TQS_RASTER_BITMAP* TQS_raster_bitmap_create(int width, int height, unsigned char* bits,
                                                       int initialize, int value);
/* Frees the record, and first its bits when free_bits is non-zero. Null is ignored. */
VEK_EXPORT void TQS_raster_bitmap_free(TQS_RASTER_BITMAP* bitmap, int free_bits);
/* Fills every byte with 0xFF (value non-zero) or 0; 0, or -65 for a null bitmap. */
VEK_EXPORT int TQS_raster_bitmap_reset(TQS_RASTER_BITMAP* bitmap, int value);
/* Non-zero when bit (x, y) is set; 0 when it is clear or (x, y) lies outside the bitmap. */
VEK_EXPORT int TQS_raster_bitmap_get(const TQS_RASTER_BITMAP* bitmap, int x, int y);
/* Sets or clears bit y * width + x; 0, or -1 when that number is not inside the bit count
 * (-65 for a null bitmap). */
VEK_EXPORT int TQS_raster_bitmap_set(TQS_RASTER_BITMAP* bitmap, int x, int y, int value);
/* Sets or clears the rectangle area = {first column, first row, last column, last row}, all
 * inclusive, which must lie inside the bitmap; 0 (-65 for a null argument). */
VEK_EXPORT int TQS_raster_bitmap_set_area(TQS_RASTER_BITMAP* bitmap, const int* area, int value);
/* Copies source into target with source (0, 0) at target (x, y), clipped at the target's
 * right and bottom edges; x and y must not be negative. 0 (-65 for a null bitmap). */
VEK_EXPORT int TQS_raster_bitmap_copy(TQS_RASTER_BITMAP* target, const TQS_RASTER_BITMAP* source,
                                      int x, int y);
/* 1 when no bit (every bit) of the bit count is set, else 0 (also for a null bitmap). */
VEK_EXPORT int TQS_raster_bitmap_is_empty(const TQS_RASTER_BITMAP* bitmap);
VEK_EXPORT int TQS_raster_bitmap_is_full(const TQS_RASTER_BITMAP* bitmap);
/* Makes the caller's buffer of size bytes the bitmap's bits (not owned); 0, or -1 after a
 * message on standard error for a null bitmap or buffer or a size below the byte count. */
VEK_EXPORT int TQS_raster_bitmap_set_buffer(TQS_RASTER_BITMAP* bitmap, unsigned char* bits,
                                            int size);
/* A new blob (malloc'd; the caller frees it) of 20 + byte count bytes in *blob and its length
 * in *length; 0, -65 for a null argument, -999 when out of memory (outputs null and 0). */
VEK_EXPORT int TQS_raster_bitmap_serialize(const TQS_RASTER_BITMAP* bitmap, void** blob,
                                           int* length);
/* A new bitmap owning a copy of the blob's bits, or null unless the blob is exactly length
 * bytes long, its width and height are the ones asked for and its bit and byte counts agree
 * with them. */
VEK_EXPORT TQS_RASTER_BITMAP* TQS_raster_bitmap_deserialize(const void* blob, int length, int width,
                                                            int height);
/* 20 + (width * height + 7) / 8, or 0 when width or height is 0 or less or the bitmap would
 * be too large. */
VEK_EXPORT int TQS_raster_bitmap_get_serialized_length(int width, int height);

/* A band's statistics. bin_boundaries holds bin_count - 1 values for bin function 5 and is
 * null otherwise; histogram holds bin_count values. The record owns both (malloc'd). */
typedef struct {
  double minimum;
  double maximum;
  double mean;
  double stddev;
  int32_t bin_function; /* 0 none; 5 explicit bin boundaries */
  int32_t bin_count;
  double* bin_boundaries;
  double* histogram;
} TQS_RASBAND_STATS;

/* A band's colour map: entry_count entries of 4 (colour model 2: RGBA) or 3 (any other
 * model: RGB) channel values of 2 (entry_size 1) or 1 byte each, in host order. The record
 * owns entries (malloc'd). */
typedef struct {
  int32_t color_model;
  int32_t entry_size;
  int32_t entry_count;
  void* entries;
} TQS_RASBAND_COLORMAP;

/* Serialize: both outputs cleared first, then a new blob (malloc'd) and its length. 0; -65 for
 * a null argument, histogram or (bin function 5) boundaries, or null colour-map entries; -66
 * for a negative count, bin function 5 without a bin, or a blob above 2 GB; -999 when out of
 * memory. */
VEK_EXPORT int TQS_rasterband_stats_serialize(const TQS_RASBAND_STATS* stats, void** blob,
                                              int* length);
VEK_EXPORT int TQS_rasterband_colormap_serialize(const TQS_RASBAND_COLORMAP* colormap, void** blob,
                                                 int* length);
/* A new record rebuilt from a blob of length bytes, or null (after a debug message) unless the
 * stored total length fits in length, every field lies inside it and the reading ends exactly
 * at its end; null without a message when out of memory. */
VEK_EXPORT TQS_RASBAND_STATS* TQS_rasterband_stats_deserialize(const void* blob, int length);
VEK_EXPORT TQS_RASBAND_COLORMAP* TQS_rasterband_colormap_deserialize(const void* blob, int length);
/* Free the arrays and the record; null is ignored. */
VEK_EXPORT void TQS_rasterband_stats_free(TQS_RASBAND_STATS* stats);
VEK_EXPORT void TQS_rasterband_colormap_free(TQS_RASBAND_COLORMAP* colormap);
/* The total length stored big-endian in the first four bytes of a statistics or colour-map
 * blob (which must hold them); 0 for a null blob. */
VEK_EXPORT int TQS_rasterband_get_serialized_length(const void* blob);

VEK_END_C

#endif

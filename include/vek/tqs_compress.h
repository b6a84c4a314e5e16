/* One-shot zlib compression with a reusable stream, and large work buffers. */
#ifndef VEK_TQS_COMPRESS_H
#define VEK_TQS_COMPRESS_H

#include <stddef.h>
#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* A zlib stream made for one direction (compressing or decompressing) and reused for any
 * number of one-shot calls. Made by TQS_deflate_init / TQS_inflate_init, ended by the
 * matching _end function. One thread at a time. */
typedef struct TQS_ZSTREAM TQS_ZSTREAM;

/* Makes a compressing stream at zlib's default level into *out. 0; -65 for a null out;
 * -12 when the record cannot be allocated; -1 when zlib refuses (*out stays null). */
VEK_EXPORT int TQS_deflate_init(TQS_ZSTREAM** out);
/* Ends and frees a compressing stream. 0; -65 for null; -66 for a decompressing stream (not
 * freed); -1 when zlib reports an error (the record is freed all the same). */
VEK_EXPORT int TQS_deflate_end(TQS_ZSTREAM* stream);
/* Compresses source_length bytes of source into destination in one call. *destination_length
 * gives the room and, on success, becomes the compressed length. The stream is reset after
 * every call, failed or not, so it is always ready for the next one. 0; -65 for a null
 * pointer; -66 for a decompressing stream; -1 when the data does not fit or zlib fails. */
VEK_EXPORT int TQS_deflate_buffer(TQS_ZSTREAM* stream, void* destination,
                                  uint32_t* destination_length, const void* source,
                                  uint32_t source_length);

/* The same three for a decompressing stream. TQS_inflate_buffer takes one whole zlib stream
 * and gives -1 when it is damaged, truncated or does not fit the destination. */
VEK_EXPORT int TQS_inflate_init(TQS_ZSTREAM** out);
VEK_EXPORT int TQS_inflate_end(TQS_ZSTREAM* stream);
VEK_EXPORT int TQS_inflate_buffer(TQS_ZSTREAM* stream, void* destination,
                                  uint32_t* destination_length, const void* source,
                                  uint32_t source_length);

/* zlib's one-shot compress and uncompress: 0; -65 for a null pointer; -1 on failure. */
VEK_EXPORT int TQS_compress_buffer(void* destination, uint32_t* destination_length,
                                   const void* source, uint32_t source_length);
VEK_EXPORT int TQS_uncompress_buffer(void* destination, uint32_t* destination_length,
                                     const void* source, uint32_t source_length);

/* Zero-filled work buffer of size bytes: above 4095 bytes whole pages from the page
 * allocator, otherwise heap memory. Null for size 0 or when memory runs out. */
VEK_EXPORT void* TQS_buffer_alloc(size_t size);
/* Releases a buffer of TQS_buffer_alloc; size must be the size it was allocated with, since
 * it chooses the allocator. 0; -65 for a null address; -66 for size 0; -1 when the pages
 * cannot be released. */
VEK_EXPORT int TQS_buffer_free(void* address, size_t size);

VEK_END_C

#endif

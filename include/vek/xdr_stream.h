/* The XDR record stream over a socket, and single values through an XDR stream over
 * memory. XDR_ operations give 0 on success, -1 when the transfer failed and -999 when a
 * reader cannot allocate; XDRMEM_ operations give 0 or -1. */
#ifndef VEK_XDR_STREAM_H
#define VEK_XDR_STREAM_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdint.h>

#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"
#include "vek/xdr_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XDR_STREAM XDR_STREAM;

/* socket_variable must outlive the stream; a change of it takes effect at the next
 * transfer. Null when memory runs out. */
VEK_EXPORT XDR_STREAM* XDR_create(int* socket_variable, uint32_t send_size, uint32_t receive_size);
VEK_EXPORT void XDR_destroy(XDR_STREAM* stream, int flush);
VEK_EXPORT int XDR_flush(XDR_STREAM* stream);
VEK_EXPORT int XDR_data_waiting(XDR_STREAM* stream);
VEK_EXPORT XDR_STREAM* XDR_set_read_mode(XDR_STREAM* stream);
VEK_EXPORT XDR_STREAM* XDR_set_write_mode(XDR_STREAM* stream);
VEK_EXPORT int XDR_skip_record(XDR_STREAM* stream);

VEK_EXPORT int XDR_write_long(XDR_STREAM* stream, int32_t value);
VEK_EXPORT int XDR_read_long(XDR_STREAM* stream, int32_t* value);
VEK_EXPORT int XDR_write_ulong(XDR_STREAM* stream, uint32_t value);
VEK_EXPORT int XDR_read_ulong(XDR_STREAM* stream, uint32_t* value);
VEK_EXPORT int XDR_write_short(XDR_STREAM* stream, int16_t value);
VEK_EXPORT int XDR_read_short(XDR_STREAM* stream, int16_t* value);
VEK_EXPORT int XDR_write_float(XDR_STREAM* stream, float value);
VEK_EXPORT int XDR_read_float(XDR_STREAM* stream, float* value);
VEK_EXPORT int XDR_write_lfloat(XDR_STREAM* stream, double value);
VEK_EXPORT int XDR_read_lfloat(XDR_STREAM* stream, double* value);
/* buffer holds 4097 bytes. */
VEK_EXPORT int XDR_write_string(XDR_STREAM* stream, const char* text);
VEK_EXPORT int XDR_read_string(XDR_STREAM* stream, char* buffer);
VEK_EXPORT int XDR_write_dynamic_string(XDR_STREAM* stream, const char* text);
VEK_EXPORT int XDR_read_dynamic_string(XDR_STREAM* stream, char** text);
VEK_EXPORT int XDR_write_date(XDR_STREAM* stream, const TQ_DATETIME* value);
VEK_EXPORT int XDR_read_date(XDR_STREAM* stream, TQ_DATETIME* value);
VEK_EXPORT int XDR_write_block(XDR_STREAM* stream, const void* data, int32_t n);
VEK_EXPORT int XDR_read_block(XDR_STREAM* stream, void* data, int32_t n);
VEK_EXPORT int XDR_write_blob_seg(XDR_STREAM* stream, const void* data, int32_t length,
                                  int32_t last);
/* room: the buffer's size in bytes; a longer segment fails. */
VEK_EXPORT int XDR_read_blob_seg(XDR_STREAM* stream, void* buffer, int32_t* length,
                                 int32_t* last, int32_t room);
VEK_EXPORT int XDR_write_blob_end(XDR_STREAM* stream, int32_t total, int32_t flush);
VEK_EXPORT int XDR_read_blob_end(XDR_STREAM* stream, int32_t total, int32_t skip);
VEK_EXPORT int XDR_write_release(XDR_STREAM* stream, const RELEASE* value);
VEK_EXPORT int XDR_read_release(XDR_STREAM* stream, RELEASE* value);
VEK_EXPORT int XDR_write_coordref(XDR_STREAM* stream, const COORDREF* value);
VEK_EXPORT int XDR_read_coordref(XDR_STREAM* stream, COORDREF* value);
VEK_EXPORT int XDR_write_coordref_old(XDR_STREAM* stream, const COORDREF* value);
VEK_EXPORT int XDR_read_coordref_old(XDR_STREAM* stream, COORDREF* value);
VEK_EXPORT int XDR_write_registration(XDR_STREAM* stream, const TQ_REGINFO* value);
VEK_EXPORT int XDR_read_registration(XDR_STREAM* stream, TQ_REGINFO* value);
VEK_EXPORT int XDR_write_tq_instance_config(XDR_STREAM* stream, const TQ_INSTANCE_CONFIG* value);
VEK_EXPORT int XDR_read_tq_instance_config(XDR_STREAM* stream, TQ_INSTANCE_CONFIG* value);
VEK_EXPORT int XDR_read_tq_instance_config_old(XDR_STREAM* stream, TQ_INSTANCE_CONFIG* value);
VEK_EXPORT int XDR_read_tq_instance_config_older(XDR_STREAM* stream, TQ_INSTANCE_CONFIG* value);

/* In memory: each operation sets the direction it needs and moves one value at the
 * stream's position. buffer of XDRMEM_read_string holds 4097 bytes. */
VEK_EXPORT int XDRMEM_write_long(XDR* stream, int32_t value);
VEK_EXPORT int XDRMEM_read_long(XDR* stream, int32_t* value);
VEK_EXPORT int XDRMEM_write_ulong(XDR* stream, uint32_t value);
VEK_EXPORT int XDRMEM_read_ulong(XDR* stream, uint32_t* value);
VEK_EXPORT int XDRMEM_write_short(XDR* stream, int16_t value);
VEK_EXPORT int XDRMEM_read_short(XDR* stream, int16_t* value);
VEK_EXPORT int XDRMEM_write_float(XDR* stream, float value);
VEK_EXPORT int XDRMEM_read_float(XDR* stream, float* value);
VEK_EXPORT int XDRMEM_write_lfloat(XDR* stream, double value);
VEK_EXPORT int XDRMEM_read_lfloat(XDR* stream, double* value);
VEK_EXPORT int XDRMEM_write_string(XDR* stream, const char* text);
VEK_EXPORT int XDRMEM_read_string(XDR* stream, char* buffer);
VEK_EXPORT int XDRMEM_write_date(XDR* stream, const TQ_DATETIME* value);
VEK_EXPORT int XDRMEM_read_date(XDR* stream, TQ_DATETIME* value);
VEK_EXPORT int XDRMEM_write_block(XDR* stream, const void* data, int32_t n);
VEK_EXPORT int XDRMEM_read_block(XDR* stream, void* data, int32_t n);
/* The shape in the stream's direction, into the arrays the shape already has. */
VEK_EXPORT int XDRMEM_feature(FEATURE_STRUCT* shape, XDR* stream);

#ifdef __cplusplus
}
#endif

#endif

/* The XDR record stream over a socket, and single values through an XDR stream over
 * memory. XDR_ operations give 0 on success, -1 when the transfer failed and -999 when a
 * reader cannot allocate; XDRMEM_ operations give 0 or -1. */
#ifndef VEK_XDR_STREAM_H
#define VEK_XDR_STREAM_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdint.h>

#include "vek/tq_column_def.h"
#include "vek/tq_filter.h"
#include "vek/tq_records.h"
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
/* The buffer must hold 60000 bytes; a longer segment fails. */
VEK_EXPORT int XDR_read_blob_seg(XDR_STREAM* stream, void* buffer, int32_t* length,
                                 int32_t* last);
VEK_EXPORT int XDR_write_blob_end(XDR_STREAM* stream, int32_t total, int32_t flush);
VEK_EXPORT int XDR_read_blob_end(XDR_STREAM* stream, int32_t total, int32_t skip);
/* The blob pair's helpers, in the direction of the stream's handle as it stands: one segment
 * (its length, last flag and bytes; a segment read is at most 60000 bytes) and the padding
 * after a blob of total bytes. Both return 1, or 0 on a failure. */
VEK_EXPORT bool_t XDR_blob_seg(XDR_STREAM* stream, void* data, int32_t* length, int32_t* last);
VEK_EXPORT bool_t XDR_blob_end(XDR_STREAM* stream, int32_t total);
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

/* Arrays. The feature-id reader takes at most n ids (and never more than 32000), the double
 * reader at most n values, the short reader at most 32000 shorts. */
VEK_EXPORT int XDR_write_fid_array(XDR_STREAM* stream, const int32_t* fids, int32_t n);
VEK_EXPORT int XDR_read_fid_array(XDR_STREAM* stream, int32_t* fids, int32_t n);
VEK_EXPORT int XDR_write_lfloat_array(XDR_STREAM* stream, const double* values, int32_t n);
VEK_EXPORT int XDR_read_lfloat_array(XDR_STREAM* stream, double* values, int32_t n);
VEK_EXPORT int XDR_write_short_array(XDR_STREAM* stream, int16_t n, const int16_t* values);
VEK_EXPORT int XDR_read_short_array(XDR_STREAM* stream, int16_t* n, int16_t* values);
VEK_EXPORT int XDR_write_envp(XDR_STREAM* stream, const ENVELOPE* value);
VEK_EXPORT int XDR_read_envp(XDR_STREAM* stream, ENVELOPE* value);
VEK_EXPORT int XDR_write_pt3d(XDR_STREAM* stream, const POINT3D* value);
VEK_EXPORT int XDR_read_pt3d(XDR_STREAM* stream, POINT3D* value);

/* Uncompressed shapes: the reader keeps the shape's array and coordinate-reference
 * pointers; with allocate it makes new arrays (-999), without it the shape's arrays must hold
 * the points. Z or M values the shape has no array for are read and dropped. */
VEK_EXPORT int XDR_writef(XDR_STREAM* stream, const FEATURE_STRUCT* shape);
VEK_EXPORT int XDR_readf(XDR_STREAM* stream, FEATURE_STRUCT* shape, int allocate);
/* The reader grows the record's buffer (-999) and empties the annotation text when the
 * buffer carries none. */
VEK_EXPORT int XDR_write_compressed_feature(XDR_STREAM* stream, const TQS_COMP_FEATURE* feature);
VEK_EXPORT int XDR_read_compressed_feature(XDR_STREAM* stream, TQS_COMP_FEATURE* feature);

/* Lists: the reader fills the caller's array, which must hold the list bound (5000 records,
 * 10000 locks); a longer list, or a non-empty one for a null array, fails. Layers and
 * spatial references travel with their coordinate references: every record of a reader's
 * array must point at one. */
VEK_EXPORT int XDR_write_layer(XDR_STREAM* stream, const TQ_LAYERINFO* layer);
VEK_EXPORT int XDR_read_layer(XDR_STREAM* stream, TQ_LAYERINFO* layer);
VEK_EXPORT int XDR_write_layer_old(XDR_STREAM* stream, const TQ_LAYERINFO* layer);
VEK_EXPORT int XDR_read_layer_old(XDR_STREAM* stream, TQ_LAYERINFO* layer);
VEK_EXPORT int XDR_write_layer_list(XDR_STREAM* stream, const TQ_LAYERINFO* layers, int32_t n);
VEK_EXPORT int XDR_read_layer_list(XDR_STREAM* stream, TQ_LAYERINFO* layers, int32_t* n);
VEK_EXPORT int XDR_write_layer_list_old(XDR_STREAM* stream, const TQ_LAYERINFO* layers,
                                        int32_t n);
VEK_EXPORT int XDR_read_layer_list_old(XDR_STREAM* stream, TQ_LAYERINFO* layers, int32_t* n);
VEK_EXPORT int XDR_write_tq_si_stats(XDR_STREAM* stream, const S_INDEX_STATS* value);
VEK_EXPORT int XDR_read_tq_si_stats(XDR_STREAM* stream, S_INDEX_STATS* value);
VEK_EXPORT int XDR_write_tq_layer_stats(XDR_STREAM* stream, const LAYER_STATS* value);
VEK_EXPORT int XDR_read_tq_layer_stats(XDR_STREAM* stream, LAYER_STATS* value);
VEK_EXPORT int XDR_write_tq_instance_status(XDR_STREAM* stream, const TQ_INSTANCE_STATUS* value);
VEK_EXPORT int XDR_read_tq_instance_status(XDR_STREAM* stream, TQ_INSTANCE_STATUS* value);
VEK_EXPORT int XDR_write_tq_instance_stats(XDR_STREAM* stream, const TQ_INSTANCE_STATS* value);
VEK_EXPORT int XDR_read_tq_instance_stats(XDR_STREAM* stream, TQ_INSTANCE_STATS* value);
VEK_EXPORT int XDR_write_tq_instance_user(XDR_STREAM* stream, const TQ_INSTANCE_USER* value);
VEK_EXPORT int XDR_read_tq_instance_user(XDR_STREAM* stream, TQ_INSTANCE_USER* value);
VEK_EXPORT int XDR_write_tq_instance_lock(XDR_STREAM* stream, const TQ_INSTANCE_LOCK* value);
VEK_EXPORT int XDR_read_tq_instance_lock(XDR_STREAM* stream, TQ_INSTANCE_LOCK* value);
VEK_EXPORT int XDR_write_tq_instance_state_lock(XDR_STREAM* stream,
                                                const TQ_INSTANCE_STATE_LOCK* value);
VEK_EXPORT int XDR_read_tq_instance_state_lock(XDR_STREAM* stream, TQ_INSTANCE_STATE_LOCK* value);
VEK_EXPORT int XDR_write_tq_instance_table_lock(XDR_STREAM* stream,
                                                const TQ_INSTANCE_TABLE_LOCK* value);
VEK_EXPORT int XDR_read_tq_instance_table_lock(XDR_STREAM* stream, TQ_INSTANCE_TABLE_LOCK* value);
VEK_EXPORT int XDR_write_tq_instance_version_lock(XDR_STREAM* stream,
                                                  const TQ_INSTANCE_VERSION_LOCK* value);
VEK_EXPORT int XDR_read_tq_instance_version_lock(XDR_STREAM* stream,
                                                 TQ_INSTANCE_VERSION_LOCK* value);
VEK_EXPORT int XDR_write_tq_layer_locks_list(XDR_STREAM* stream, const TQ_LAYER_LOCKS* locks,
                                             int32_t n);
VEK_EXPORT int XDR_read_tq_layer_locks_list(XDR_STREAM* stream, TQ_LAYER_LOCKS* locks, int32_t* n);
VEK_EXPORT int XDR_write_tq_table_lock_list(XDR_STREAM* stream, const TQ_TABLE_LOCK* locks,
                                            int32_t n);
VEK_EXPORT int XDR_read_tq_table_lock_list(XDR_STREAM* stream, TQ_TABLE_LOCK* locks, int32_t* n);
VEK_EXPORT int XDR_write_tq_version_lock_list(XDR_STREAM* stream, const TQ_VERSION_LOCK* locks,
                                              int32_t n);
VEK_EXPORT int XDR_read_tq_version_lock_list(XDR_STREAM* stream, TQ_VERSION_LOCK* locks,
                                             int32_t* n);
VEK_EXPORT int XDR_write_object_lock(XDR_STREAM* stream, const TQ_OBJECTLOCKINFO* lock);
VEK_EXPORT int XDR_read_object_lock(XDR_STREAM* stream, TQ_OBJECTLOCKINFO* lock);
VEK_EXPORT int XDR_write_object_lock_list(XDR_STREAM* stream, const TQ_OBJECTLOCKINFO* locks,
                                          int32_t n);
VEK_EXPORT int XDR_read_object_lock_list(XDR_STREAM* stream, TQ_OBJECTLOCKINFO* locks, int32_t* n);
VEK_EXPORT int XDR_write_registration_list(XDR_STREAM* stream, const TQ_REGINFO* values,
                                           int32_t n);
VEK_EXPORT int XDR_read_registration_list(XDR_STREAM* stream, TQ_REGINFO* values, int32_t* n);
VEK_EXPORT int XDR_write_metadata(XDR_STREAM* stream, const TQ_METADATAINFO* value);
VEK_EXPORT int XDR_read_metadata(XDR_STREAM* stream, TQ_METADATAINFO* value);
VEK_EXPORT int XDR_write_metadata_list(XDR_STREAM* stream, const TQ_METADATAINFO* values,
                                       int32_t n);
VEK_EXPORT int XDR_read_metadata_list(XDR_STREAM* stream, TQ_METADATAINFO* values, int32_t* n);
VEK_EXPORT int XDR_write_spatialref(XDR_STREAM* stream, const TQ_SPATIALREFINFO* value);
VEK_EXPORT int XDR_read_spatialref(XDR_STREAM* stream, TQ_SPATIALREFINFO* value);
VEK_EXPORT int XDR_write_spatialref_list(XDR_STREAM* stream, const TQ_SPATIALREFINFO* values,
                                         int32_t n);
VEK_EXPORT int XDR_read_spatialref_list(XDR_STREAM* stream, TQ_SPATIALREFINFO* values, int32_t* n);
VEK_EXPORT int XDR_write_logfile(XDR_STREAM* stream, const TQ_LOGINFO* value);
VEK_EXPORT int XDR_read_logfile(XDR_STREAM* stream, TQ_LOGINFO* value);
VEK_EXPORT int XDR_write_logfile_list(XDR_STREAM* stream, const TQ_LOGINFO* values, int32_t n);
VEK_EXPORT int XDR_read_logfile_list(XDR_STREAM* stream, TQ_LOGINFO* values, int32_t* n);
/* States travel as a list of records, then each one's lineage, which the reader allocates
 * (-999; on failure it frees the lineages it made); a single state is a list of one. */
VEK_EXPORT int XDR_write_state(XDR_STREAM* stream, const TQ_STATEINFO* state);
VEK_EXPORT int XDR_read_state(XDR_STREAM* stream, TQ_STATEINFO* state);
VEK_EXPORT int XDR_write_state_list(XDR_STREAM* stream, const TQ_STATEINFO* states, int32_t n);
VEK_EXPORT int XDR_read_state_list(XDR_STREAM* stream, TQ_STATEINFO* states, int32_t* n);
VEK_EXPORT int XDR_write_version(XDR_STREAM* stream, const TQ_VERSIONINFO* version);
VEK_EXPORT int XDR_read_version(XDR_STREAM* stream, TQ_VERSIONINFO* version);
VEK_EXPORT int XDR_write_version_list(XDR_STREAM* stream, const TQ_VERSIONINFO* versions,
                                      int32_t n);
VEK_EXPORT int XDR_read_version_list(XDR_STREAM* stream, TQ_VERSIONINFO* versions, int32_t* n);
/* Locators travel each with its properties, which the reader allocates as string blocks
 * (33-byte names, 256-byte values; -999; on failure it frees them); a single locator travels
 * with count 1. */
VEK_EXPORT int XDR_write_locator(XDR_STREAM* stream, const TQ_LOCATORINFO* locator);
VEK_EXPORT int XDR_read_locator(XDR_STREAM* stream, TQ_LOCATORINFO* locator);
VEK_EXPORT int XDR_write_locator_list(XDR_STREAM* stream, const TQ_LOCATORINFO* locators,
                                      int32_t n);
VEK_EXPORT int XDR_read_locator_list(XDR_STREAM* stream, TQ_LOCATORINFO* locators, int32_t* n);

/* Records whose readers allocate; they hand over what they allocated at once, and the caller
 * frees it also after a failure. The construct reader gives -12 when it cannot allocate; a
 * null construct is sent as an empty one. The older construct sends its clause as one 4-byte
 * int per character. */
VEK_EXPORT int XDR_write_construct(XDR_STREAM* stream, const TQ_SQL_CONSTRUCT* construct);
VEK_EXPORT int XDR_read_construct(XDR_STREAM* stream, TQ_SQL_CONSTRUCT* construct);
VEK_EXPORT int XDR_write_construct_old(XDR_STREAM* stream, const TQ_SQL_CONSTRUCT* construct);
VEK_EXPORT int XDR_read_construct_old(XDR_STREAM* stream, TQ_SQL_CONSTRUCT* construct);
/* The older definitions carry no row-id type, which reads as TQ_ROWID_NONE. */
VEK_EXPORT int XDR_write_column_def(XDR_STREAM* stream, int16_t n, const TQ_COLUMN_DEF* defs);
VEK_EXPORT int XDR_read_column_def(XDR_STREAM* stream, int16_t* n, TQ_COLUMN_DEF** defs);
VEK_EXPORT int XDR_write_column_def_old(XDR_STREAM* stream, int16_t n, const TQ_COLUMN_DEF* defs);
VEK_EXPORT int XDR_read_column_def_old(XDR_STREAM* stream, int16_t* n, TQ_COLUMN_DEF** defs);
/* Filters as CH_read_filter_array hands them out; a failed read frees what it made. */
VEK_EXPORT int XDR_write_filter_array(XDR_STREAM* stream, int16_t n, const TQ_FILTER* filters);
VEK_EXPORT int XDR_read_filter_array(XDR_STREAM* stream, int16_t* n, TQ_FILTER** filters);
VEK_EXPORT int XDR_write_filter_array_old(XDR_STREAM* stream, int16_t n,
                                          const TQ_FILTER* filters);
VEK_EXPORT int XDR_read_filter_array_old(XDR_STREAM* stream, int16_t* n, TQ_FILTER** filters);
/* The reader gives -259 for a null record. */
VEK_EXPORT int XDR_write_query_info(XDR_STREAM* stream, const TQ_QUERYINFO* info);
VEK_EXPORT int XDR_read_query_info(XDR_STREAM* stream, TQ_QUERYINFO* info);
VEK_EXPORT int XDR_write_input_desc(XDR_STREAM* stream, int16_t n, const TQ_INPUT_DESC* descs);
VEK_EXPORT int XDR_read_input_desc(XDR_STREAM* stream, int16_t* n, TQ_INPUT_DESC** descs);
VEK_EXPORT int XDR_write_index_def(XDR_STREAM* stream, int16_t n, const TQ_INDEX_DEF* defs);
VEK_EXPORT int XDR_read_index_def(XDR_STREAM* stream, int16_t* n, TQ_INDEX_DEF** defs);

/* An id with a text, and a block of names and values. */
typedef struct {
  int32_t id;
  char text[512];
} XDR_ID_TEXT;

typedef struct {
  int32_t id;
  char name[64];
  char second_name[64]; /* 32 characters travel */
  char names[3][32];
  char short_name[12]; /* 10 characters travel */
  int32_t values[5];
} XDR_NAME_BLOCK;

VEK_EXPORT int XDR_write_id_text(XDR_STREAM* stream, const XDR_ID_TEXT* value);
VEK_EXPORT int XDR_read_id_text(XDR_STREAM* stream, XDR_ID_TEXT* value);
VEK_EXPORT int XDR_write_name_block(XDR_STREAM* stream, const XDR_NAME_BLOCK* value);
VEK_EXPORT int XDR_read_name_block(XDR_STREAM* stream, XDR_NAME_BLOCK* value);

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

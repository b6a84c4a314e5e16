/* The message channel of one connection and its socket transport. A request travels as its
 * code (CH_write_command) followed by its arguments, each written with the CH_write_
 * operation of its type and read by the peer with the matching CH_read_ operation in the
 * same order; CH_flush ends a message. Every operation returns 0 on success, -1 when the
 * transfer fails (or the channel failed earlier: a peer announced a string, array, list or
 * segment longer than the reader's room, which refuses it without writing past the room and
 * fails the channel for good), or another negative code named at the operation.
 * Readers that allocate hand back memory the caller releases with free(). */
#ifndef VEK_CHANNEL_H
#define VEK_CHANNEL_H

#include <stdint.h>
#include <stdio.h>

#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

struct COORDREF;
struct FEATURE_STRUCT;

/* Communication types. */
enum { CH_SOCKET = 0, CH_XDR = 1, CH_COORDINATED_MEMORY = 2, CH_SHARED_MEMORY = 3 };

/* Trace flags. */
enum {
  CH_TRACE_READS = 1,
  CH_TRACE_WRITES = 2,
  CH_TRACE_COMMANDS = 4,
  CH_TRACE_TIMES = 8,
  CH_TRACE_FLUSH = 16
};

typedef struct SO_STREAM SO_STREAM;
typedef struct XDR_STREAM XDR_STREAM;
typedef struct CM_STREAM CM_STREAM;
typedef struct SHM_STREAM SHM_STREAM;

/* One connection's channel, made by CH_create and released by CH_destroy. Only the
 * transport of the channel's own type is set. The channel owns its transport and trace
 * file; it never closes the socket. Used by one thread at a time. */
typedef struct CHANNEL {
  int32_t comm_type;
  SO_STREAM* so_stream;
  XDR_STREAM* xdr_stream;
  CM_STREAM* cm_stream;
  SHM_STREAM* shm_stream;
  FILE* trace_file;
  uint16_t trace_flags;
  int32_t old_protocol;
} CHANNEL;

/* Channel life. socket is the caller's socket variable (types 0 and 1); null on failure
 * or for a type outside 0 to 3 or one whose transport is not built in. */
VEK_EXPORT CHANNEL* CH_create(int type, int old_protocol, int* socket);
VEK_EXPORT void CH_destroy(CHANNEL* channel);
VEK_EXPORT int CH_flush(CHANNEL* channel);
VEK_EXPORT int CH_data_waiting(CHANNEL* channel);
/* The bytes the channel has read ahead and not yet handed out, without a system call; -1
 * when its transport cannot say (CH_data_waiting then answers). */
VEK_EXPORT int CH_read_ahead(CHANNEL* channel);
VEK_EXPORT int CH_is_old_protocol(CHANNEL* channel);
VEK_EXPORT int CH_is_xdr(CHANNEL* channel);

/* Request codes: written as a 4-byte long, translated for an old-protocol peer (-1 with a
 * message for a code outside 0 to 217, -88 for a request the old peer lacks; nothing is
 * sent then). Reading never translates. */
VEK_EXPORT int CH_write_command(CHANNEL* channel, int32_t code);
VEK_EXPORT int CH_read_command(CHANNEL* channel, int32_t* code);

/* Bare socket routines: the count moved (fewer when the peer closed or a send returned 0),
 * -1 on an error. EINTR is retried; sends never raise SIGPIPE. */
VEK_EXPORT int CH_readn(int socket, void* buffer, int n);
VEK_EXPORT int CH_writen(int socket, const void* data, int n);

/* Typed operations. */
VEK_EXPORT int CH_write_long(CHANNEL* channel, int32_t value);
VEK_EXPORT int CH_read_long(CHANNEL* channel, int32_t* value);
VEK_EXPORT int CH_write_ulong(CHANNEL* channel, uint32_t value);
VEK_EXPORT int CH_read_ulong(CHANNEL* channel, uint32_t* value);
VEK_EXPORT int CH_write_short(CHANNEL* channel, int16_t value);
VEK_EXPORT int CH_read_short(CHANNEL* channel, int16_t* value);
VEK_EXPORT int CH_write_float(CHANNEL* channel, float value);
VEK_EXPORT int CH_read_float(CHANNEL* channel, float* value);
VEK_EXPORT int CH_write_lfloat(CHANNEL* channel, double value);
VEK_EXPORT int CH_read_lfloat(CHANNEL* channel, double* value);
VEK_EXPORT int CH_write_lfloat_array(CHANNEL* channel, const double* values, int32_t count);
VEK_EXPORT int CH_read_lfloat_array(CHANNEL* channel, double* values, int32_t count);
VEK_EXPORT int CH_write_fid_array(CHANNEL* channel, const int32_t* fids, int32_t count);
VEK_EXPORT int CH_read_fid_array(CHANNEL* channel, int32_t* fids, int32_t count);
/* The reader accepts at most 32000 shorts; internal callers bound it by their array. */
VEK_EXPORT int CH_write_short_array(CHANNEL* channel, int16_t count, const int16_t* values);
VEK_EXPORT int CH_read_short_array(CHANNEL* channel, int16_t* count, int16_t* values);
/* The reader's buffer must hold 4097 bytes (4096 characters and the terminator); a longer
 * text is refused. */
VEK_EXPORT int CH_write_string(CHANNEL* channel, const char* text);
VEK_EXPORT int CH_read_string(CHANNEL* channel, char* buffer);
/* Null and empty travel alike; the reader allocates (null for an empty text; -999). */
VEK_EXPORT int CH_write_dynamic_string(CHANNEL* channel, const char* text);
VEK_EXPORT int CH_read_dynamic_string(CHANNEL* channel, char** text);
VEK_EXPORT int CH_write_date(CHANNEL* channel, const TQ_DATETIME* date);
VEK_EXPORT int CH_read_date(CHANNEL* channel, TQ_DATETIME* date);
VEK_EXPORT int CH_write_block(CHANNEL* channel, const void* data, int32_t n);
VEK_EXPORT int CH_read_block(CHANNEL* channel, void* buffer, int32_t n);
/* One blob segment: length and last flag, then the bytes. The reader's buffer must hold
 * 60000 bytes; a longer segment is refused. */
VEK_EXPORT int CH_write_blob_seg(CHANNEL* channel, const void* data, int32_t length, int32_t last);
VEK_EXPORT int CH_read_blob_seg(CHANNEL* channel, void* buffer, int32_t* length, int32_t* last);
VEK_EXPORT int CH_write_blob_end(CHANNEL* channel, int32_t total, int32_t flag);
VEK_EXPORT int CH_read_blob_end(CHANNEL* channel, int32_t total, int32_t flag);
VEK_EXPORT int CH_write_envp(CHANNEL* channel, const ENVELOPE* envelope);
VEK_EXPORT int CH_read_envp(CHANNEL* channel, ENVELOPE* envelope);
VEK_EXPORT int CH_write_pt3d(CHANNEL* channel, const POINT3D* point);
VEK_EXPORT int CH_read_pt3d(CHANNEL* channel, POINT3D* point);
/* An old-protocol peer sends the older 80-byte release image. */
VEK_EXPORT int CH_write_release(CHANNEL* channel, const RELEASE* release);
VEK_EXPORT int CH_read_release(CHANNEL* channel, RELEASE* release);
/* The reader allocates the name block (194-byte names) and the clause (-12). */
VEK_EXPORT int CH_write_construct(CHANNEL* channel, const TQ_SQL_CONSTRUCT* construct);
VEK_EXPORT int CH_read_construct(CHANNEL* channel, TQ_SQL_CONSTRUCT* construct);
/* The reader allocates the array (-999); an old-protocol peer sends no row-id type, which
 * reads as TQ_ROWID_NONE. */
VEK_EXPORT int CH_write_column_def(CHANNEL* channel, int16_t count, const TQ_COLUMN_DEF* defs);
VEK_EXPORT int CH_read_column_def(CHANNEL* channel, int16_t* count, TQ_COLUMN_DEF** defs);
/* The reader gives -259 for a null record and allocates every array and text. */
VEK_EXPORT int CH_write_query_info(CHANNEL* channel, const TQ_QUERYINFO* info);
VEK_EXPORT int CH_read_query_info(CHANNEL* channel, TQ_QUERYINFO* info);
VEK_EXPORT int CH_write_tq_si_stats(CHANNEL* channel, const S_INDEX_STATS* stats);
VEK_EXPORT int CH_read_tq_si_stats(CHANNEL* channel, S_INDEX_STATS* stats);
VEK_EXPORT int CH_write_tq_layer_stats(CHANNEL* channel, const LAYER_STATS* stats);
VEK_EXPORT int CH_read_tq_layer_stats(CHANNEL* channel, LAYER_STATS* stats);

/* Lists: the count first, then the records, read into the caller's array. The readers
 * accept at most 10000 locks and 5000 records of the other kinds. */
VEK_EXPORT int CH_write_tq_layer_locks_list(CHANNEL* channel, const TQ_LAYER_LOCKS* locks,
                                            int32_t count);
VEK_EXPORT int CH_read_tq_layer_locks_list(CHANNEL* channel, TQ_LAYER_LOCKS* locks, int32_t* count);
VEK_EXPORT int CH_write_tq_table_lock_list(CHANNEL* channel, const TQ_TABLE_LOCK* locks,
                                           int32_t count);
VEK_EXPORT int CH_read_tq_table_lock_list(CHANNEL* channel, TQ_TABLE_LOCK* locks, int32_t* count);
VEK_EXPORT int CH_write_tq_version_lock_list(CHANNEL* channel, const TQ_VERSION_LOCK* locks,
                                             int32_t count);
VEK_EXPORT int CH_read_tq_version_lock_list(CHANNEL* channel, TQ_VERSION_LOCK* locks,
                                            int32_t* count);
VEK_EXPORT int CH_write_object_lock(CHANNEL* channel, const TQ_OBJECTLOCKINFO* lock);
VEK_EXPORT int CH_read_object_lock(CHANNEL* channel, TQ_OBJECTLOCKINFO* lock);
VEK_EXPORT int CH_write_object_lock_list(CHANNEL* channel, const TQ_OBJECTLOCKINFO* locks,
                                         int32_t count);
VEK_EXPORT int CH_read_object_lock_list(CHANNEL* channel, TQ_OBJECTLOCKINFO* locks, int32_t* count);
VEK_EXPORT int CH_write_metadata(CHANNEL* channel, const TQ_METADATAINFO* info);
VEK_EXPORT int CH_read_metadata(CHANNEL* channel, TQ_METADATAINFO* info);
VEK_EXPORT int CH_write_metadata_list(CHANNEL* channel, const TQ_METADATAINFO* infos,
                                      int32_t count);
VEK_EXPORT int CH_read_metadata_list(CHANNEL* channel, TQ_METADATAINFO* infos, int32_t* count);
/* States travel as their records, then each one's lineage, which the reader allocates. */
VEK_EXPORT int CH_write_state(CHANNEL* channel, const TQ_STATEINFO* state);
VEK_EXPORT int CH_read_state(CHANNEL* channel, TQ_STATEINFO* state);
VEK_EXPORT int CH_write_state_list(CHANNEL* channel, const TQ_STATEINFO* states, int32_t count);
VEK_EXPORT int CH_read_state_list(CHANNEL* channel, TQ_STATEINFO* states, int32_t* count);
VEK_EXPORT int CH_write_version(CHANNEL* channel, const TQ_VERSIONINFO* version);
VEK_EXPORT int CH_read_version(CHANNEL* channel, TQ_VERSIONINFO* version);
VEK_EXPORT int CH_write_version_list(CHANNEL* channel, const TQ_VERSIONINFO* versions,
                                     int32_t count);
VEK_EXPORT int CH_read_version_list(CHANNEL* channel, TQ_VERSIONINFO* versions, int32_t* count);
/* Locators travel as their records, then each one's property names and values, which the
 * reader allocates as string blocks (33-byte names, 256-byte values). */
VEK_EXPORT int CH_write_locator(CHANNEL* channel, const TQ_LOCATORINFO* locator);
VEK_EXPORT int CH_read_locator(CHANNEL* channel, TQ_LOCATORINFO* locator);
VEK_EXPORT int CH_write_locator_list(CHANNEL* channel, const TQ_LOCATORINFO* locators,
                                     int32_t count);
VEK_EXPORT int CH_read_locator_list(CHANNEL* channel, TQ_LOCATORINFO* locators, int32_t* count);
VEK_EXPORT int CH_write_registration(CHANNEL* channel, const TQ_REGINFO* registration);
VEK_EXPORT int CH_read_registration(CHANNEL* channel, TQ_REGINFO* registration);
VEK_EXPORT int CH_write_registration_list(CHANNEL* channel, const TQ_REGINFO* registrations,
                                          int32_t count);
VEK_EXPORT int CH_read_registration_list(CHANNEL* channel, TQ_REGINFO* registrations,
                                         int32_t* count);
VEK_EXPORT int CH_write_logfile(CHANNEL* channel, const TQ_LOGINFO* logfile);
VEK_EXPORT int CH_read_logfile(CHANNEL* channel, TQ_LOGINFO* logfile);
VEK_EXPORT int CH_write_logfile_list(CHANNEL* channel, const TQ_LOGINFO* logfiles, int32_t count);
VEK_EXPORT int CH_read_logfile_list(CHANNEL* channel, TQ_LOGINFO* logfiles, int32_t* count);
/* Uncompressed shapes: the header, then the point arrays. The reader keeps the receiver's
 * array and coordinate-reference pointers: with allocate it makes new arrays (-999) for the
 * points that follow, without it the receiver's arrays must have room for them (else -1 and
 * the channel fails). Z or M values the receiver has no array for are read and dropped. */
VEK_EXPORT int CH_writef(CHANNEL* channel, const struct FEATURE_STRUCT* shape);
VEK_EXPORT int CH_readf(CHANNEL* channel, struct FEATURE_STRUCT* shape, int allocate);
/* A coordinate reference and its description; the reader replaces the receiver's
 * description text (allocated, freed by the holder) and keeps its own words. */
VEK_EXPORT int CH_write_coordref(CHANNEL* channel, const struct COORDREF* coordref);
VEK_EXPORT int CH_read_coordref(CHANNEL* channel, struct COORDREF* coordref);
/* Layers and spatial references, each followed by its coordinate reference; every record
 * of a reader's array must already point at a coordinate reference of the caller. */
VEK_EXPORT int CH_write_layer(CHANNEL* channel, const TQ_LAYERINFO* layer);
VEK_EXPORT int CH_read_layer(CHANNEL* channel, TQ_LAYERINFO* layer);
VEK_EXPORT int CH_write_layer_list(CHANNEL* channel, const TQ_LAYERINFO* layers, int32_t count);
VEK_EXPORT int CH_read_layer_list(CHANNEL* channel, TQ_LAYERINFO* layers, int32_t* count);
VEK_EXPORT int CH_write_spatialref(CHANNEL* channel, const TQ_SPATIALREFINFO* info);
VEK_EXPORT int CH_read_spatialref(CHANNEL* channel, TQ_SPATIALREFINFO* info);
VEK_EXPORT int CH_write_spatialref_list(CHANNEL* channel, const TQ_SPATIALREFINFO* infos,
                                        int32_t count);
VEK_EXPORT int CH_read_spatialref_list(CHANNEL* channel, TQ_SPATIALREFINFO* infos, int32_t* count);
VEK_EXPORT int CH_write_raster(CHANNEL* channel, const TQ_RASTERINFO* raster);
VEK_EXPORT int CH_read_raster(CHANNEL* channel, TQ_RASTERINFO* raster);
/* The reader allocates the record and its band numbers (-999). */
VEK_EXPORT int CH_write_rasconstraint(CHANNEL* channel, const TQ_RASCONSTRAINT* constraint);
VEK_EXPORT int CH_read_rasconstraint(CHANNEL* channel, TQ_RASCONSTRAINT** constraint);
VEK_EXPORT int CH_write_input_desc(CHANNEL* channel, int16_t count, const TQ_INPUT_DESC* descs);
VEK_EXPORT int CH_read_input_desc(CHANNEL* channel, int16_t* count, TQ_INPUT_DESC** descs);
VEK_EXPORT int CH_write_index_def(CHANNEL* channel, int16_t count, const TQ_INDEX_DEF* defs);
VEK_EXPORT int CH_read_index_def(CHANNEL* channel, int16_t* count, TQ_INDEX_DEF** defs);

/* The socket transport's byte stream: an 8192-byte read-ahead and a 4096-byte write buffer
 * for a channel; a size of 0 makes a stream without buffers. Reads send pending output
 * first. */
VEK_EXPORT SO_STREAM* SO_create(int* socket, int write_size, int read_size);
VEK_EXPORT void SO_destroy(SO_STREAM* stream);
VEK_EXPORT int SO_flush(SO_STREAM* stream);
VEK_EXPORT int SO_data_waiting(SO_STREAM* stream);
VEK_EXPORT int SO_write_bytes(SO_STREAM* stream, const void* data, int n);
VEK_EXPORT int SO_read_bytes(SO_STREAM* stream, void* buffer, int n);
VEK_EXPORT int SO_recv_bytes(int socket, void* buffer, int min, int max);

/* The socket transport's typed members: the same values, images and results as the CH_
 * operations of a channel of type 0, on the stream itself; a null stream gives -1. _n
 * members move n records without a count, _old members the older images. */
VEK_EXPORT int SO_write_long(SO_STREAM* stream, int32_t v);
VEK_EXPORT int SO_read_long(SO_STREAM* stream, int32_t* v);
VEK_EXPORT int SO_write_ulong(SO_STREAM* stream, uint32_t v);
VEK_EXPORT int SO_read_ulong(SO_STREAM* stream, uint32_t* v);
VEK_EXPORT int SO_write_short(SO_STREAM* stream, int16_t v);
VEK_EXPORT int SO_read_short(SO_STREAM* stream, int16_t* v);
VEK_EXPORT int SO_write_float(SO_STREAM* stream, float v);
VEK_EXPORT int SO_read_float(SO_STREAM* stream, float* v);
VEK_EXPORT int SO_write_lfloat(SO_STREAM* stream, double v);
VEK_EXPORT int SO_read_lfloat(SO_STREAM* stream, double* v);
VEK_EXPORT int SO_write_lfloat_array(SO_STREAM* stream, const double* v, int32_t n);
VEK_EXPORT int SO_read_lfloat_array(SO_STREAM* stream, double* v, int32_t n);
VEK_EXPORT int SO_write_fid_array(SO_STREAM* stream, const int32_t* v, int32_t n);
VEK_EXPORT int SO_read_fid_array(SO_STREAM* stream, int32_t* v, int32_t n);
VEK_EXPORT int SO_write_short_array(SO_STREAM* stream, int16_t n, const int16_t* v);
VEK_EXPORT int SO_read_short_array(SO_STREAM* stream, int16_t* n, int16_t* v);
VEK_EXPORT int SO_write_string(SO_STREAM* stream, const char* text);
VEK_EXPORT int SO_read_string(SO_STREAM* stream, char* buffer);
VEK_EXPORT int SO_write_dynamic_string(SO_STREAM* stream, const char* text);
VEK_EXPORT int SO_read_dynamic_string(SO_STREAM* stream, char** text);
VEK_EXPORT int SO_write_date(SO_STREAM* stream, const TQ_DATETIME* v);
VEK_EXPORT int SO_read_date(SO_STREAM* stream, TQ_DATETIME* v);
VEK_EXPORT int SO_write_block(SO_STREAM* stream, const void* data, int32_t n);
VEK_EXPORT int SO_read_block(SO_STREAM* stream, void* buffer, int32_t n);
VEK_EXPORT int SO_write_blob_seg(SO_STREAM* stream, const void* data, int32_t length, int32_t last);
VEK_EXPORT int SO_read_blob_seg(SO_STREAM* stream, void* buffer, int32_t* length, int32_t* last);
VEK_EXPORT int SO_write_blob_end(SO_STREAM* stream, int32_t total, int32_t flag);
VEK_EXPORT int SO_read_blob_end(SO_STREAM* stream, int32_t total, int32_t flag);
VEK_EXPORT int SO_write_envp(SO_STREAM* stream, const ENVELOPE* v);
VEK_EXPORT int SO_read_envp(SO_STREAM* stream, ENVELOPE* v);
VEK_EXPORT int SO_write_pt3d(SO_STREAM* stream, const POINT3D* v);
VEK_EXPORT int SO_read_pt3d(SO_STREAM* stream, POINT3D* v);
VEK_EXPORT int SO_writef(SO_STREAM* stream, const struct FEATURE_STRUCT* v);
VEK_EXPORT int SO_readf(SO_STREAM* stream, struct FEATURE_STRUCT* v, int allocate);
/* The point arrays that follow a shape's header: XY, then Z and M as the shape has them. The
 * reader fills the shape's own arrays, which must hold its point count (else -1 and the
 * stream fails); z_follows and m_follows say whether the peer sends Z and M values (its
 * header's slots): values without an array of the shape's are read and dropped, an array
 * that nothing fills is zeroed. */
VEK_EXPORT int SO_write_shape_points(SO_STREAM* stream, const struct FEATURE_STRUCT* v);
VEK_EXPORT int SO_read_shape_points(SO_STREAM* stream, struct FEATURE_STRUCT* v, int z_follows,
                                    int m_follows);
VEK_EXPORT int SO_write_coordref(SO_STREAM* stream, const struct COORDREF* v);
VEK_EXPORT int SO_read_coordref(SO_STREAM* stream, struct COORDREF* v);
VEK_EXPORT int SO_write_coordref_old(SO_STREAM* stream, const struct COORDREF* v);
VEK_EXPORT int SO_read_coordref_old(SO_STREAM* stream, struct COORDREF* v);
VEK_EXPORT int SO_write_layer(SO_STREAM* stream, const TQ_LAYERINFO* v);
VEK_EXPORT int SO_read_layer(SO_STREAM* stream, TQ_LAYERINFO* v);
VEK_EXPORT int SO_write_layer_n(SO_STREAM* stream, const TQ_LAYERINFO* v, int32_t n);
VEK_EXPORT int SO_read_layer_n(SO_STREAM* stream, TQ_LAYERINFO* v, int32_t n);
VEK_EXPORT int SO_write_layer_list(SO_STREAM* stream, const TQ_LAYERINFO* v, int32_t n);
VEK_EXPORT int SO_read_layer_list(SO_STREAM* stream, TQ_LAYERINFO* v, int32_t* n);
VEK_EXPORT int SO_write_layer_old(SO_STREAM* stream, const TQ_LAYERINFO* v);
VEK_EXPORT int SO_read_layer_old(SO_STREAM* stream, TQ_LAYERINFO* v);
VEK_EXPORT int SO_write_layer_n_old(SO_STREAM* stream, const TQ_LAYERINFO* v, int32_t n);
VEK_EXPORT int SO_read_layer_n_old(SO_STREAM* stream, TQ_LAYERINFO* v, int32_t n);
VEK_EXPORT int SO_write_layer_list_old(SO_STREAM* stream, const TQ_LAYERINFO* v, int32_t n);
VEK_EXPORT int SO_read_layer_list_old(SO_STREAM* stream, TQ_LAYERINFO* v, int32_t* n);
VEK_EXPORT int SO_write_release(SO_STREAM* stream, const RELEASE* v);
VEK_EXPORT int SO_read_release(SO_STREAM* stream, RELEASE* v);
VEK_EXPORT int SO_read_release_old(SO_STREAM* stream, RELEASE* v);
VEK_EXPORT int SO_write_tq_si_stats(SO_STREAM* stream, const S_INDEX_STATS* v);
VEK_EXPORT int SO_read_tq_si_stats(SO_STREAM* stream, S_INDEX_STATS* v);
VEK_EXPORT int SO_write_tq_layer_stats(SO_STREAM* stream, const LAYER_STATS* v);
VEK_EXPORT int SO_read_tq_layer_stats(SO_STREAM* stream, LAYER_STATS* v);
VEK_EXPORT int SO_write_spatialref(SO_STREAM* stream, const TQ_SPATIALREFINFO* v);
VEK_EXPORT int SO_read_spatialref(SO_STREAM* stream, TQ_SPATIALREFINFO* v);
VEK_EXPORT int SO_write_spatialref_n(SO_STREAM* stream, const TQ_SPATIALREFINFO* v, int32_t n);
VEK_EXPORT int SO_read_spatialref_n(SO_STREAM* stream, TQ_SPATIALREFINFO* v, int32_t n);
VEK_EXPORT int SO_write_spatialref_list(SO_STREAM* stream, const TQ_SPATIALREFINFO* v, int32_t n);
VEK_EXPORT int SO_read_spatialref_list(SO_STREAM* stream, TQ_SPATIALREFINFO* v, int32_t* n);
VEK_EXPORT int SO_write_metadata(SO_STREAM* stream, const TQ_METADATAINFO* v);
VEK_EXPORT int SO_read_metadata(SO_STREAM* stream, TQ_METADATAINFO* v);
VEK_EXPORT int SO_write_metadata_n(SO_STREAM* stream, const TQ_METADATAINFO* v, int32_t n);
VEK_EXPORT int SO_read_metadata_n(SO_STREAM* stream, TQ_METADATAINFO* v, int32_t n);
VEK_EXPORT int SO_write_metadata_list(SO_STREAM* stream, const TQ_METADATAINFO* v, int32_t n);
VEK_EXPORT int SO_read_metadata_list(SO_STREAM* stream, TQ_METADATAINFO* v, int32_t* n);
VEK_EXPORT int SO_write_registration(SO_STREAM* stream, const TQ_REGINFO* v);
VEK_EXPORT int SO_read_registration(SO_STREAM* stream, TQ_REGINFO* v);
VEK_EXPORT int SO_write_registration_n(SO_STREAM* stream, const TQ_REGINFO* v, int32_t n);
VEK_EXPORT int SO_read_registration_n(SO_STREAM* stream, TQ_REGINFO* v, int32_t n);
VEK_EXPORT int SO_write_registration_list(SO_STREAM* stream, const TQ_REGINFO* v, int32_t n);
VEK_EXPORT int SO_read_registration_list(SO_STREAM* stream, TQ_REGINFO* v, int32_t* n);
VEK_EXPORT int SO_write_state(SO_STREAM* stream, const TQ_STATEINFO* v);
VEK_EXPORT int SO_read_state(SO_STREAM* stream, TQ_STATEINFO* v);
VEK_EXPORT int SO_write_state_n(SO_STREAM* stream, const TQ_STATEINFO* v, int32_t n);
VEK_EXPORT int SO_read_state_n(SO_STREAM* stream, TQ_STATEINFO* v, int32_t n);
VEK_EXPORT int SO_write_state_list(SO_STREAM* stream, const TQ_STATEINFO* v, int32_t n);
VEK_EXPORT int SO_read_state_list(SO_STREAM* stream, TQ_STATEINFO* v, int32_t* n);
VEK_EXPORT int SO_write_version(SO_STREAM* stream, const TQ_VERSIONINFO* v);
VEK_EXPORT int SO_read_version(SO_STREAM* stream, TQ_VERSIONINFO* v);
VEK_EXPORT int SO_write_version_n(SO_STREAM* stream, const TQ_VERSIONINFO* v, int32_t n);
VEK_EXPORT int SO_read_version_n(SO_STREAM* stream, TQ_VERSIONINFO* v, int32_t n);
VEK_EXPORT int SO_write_version_list(SO_STREAM* stream, const TQ_VERSIONINFO* v, int32_t n);
VEK_EXPORT int SO_read_version_list(SO_STREAM* stream, TQ_VERSIONINFO* v, int32_t* n);
VEK_EXPORT int SO_write_logfile(SO_STREAM* stream, const TQ_LOGINFO* v);
VEK_EXPORT int SO_read_logfile(SO_STREAM* stream, TQ_LOGINFO* v);
VEK_EXPORT int SO_write_logfile_n(SO_STREAM* stream, const TQ_LOGINFO* v, int32_t n);
VEK_EXPORT int SO_read_logfile_n(SO_STREAM* stream, TQ_LOGINFO* v, int32_t n);
VEK_EXPORT int SO_write_logfile_list(SO_STREAM* stream, const TQ_LOGINFO* v, int32_t n);
VEK_EXPORT int SO_read_logfile_list(SO_STREAM* stream, TQ_LOGINFO* v, int32_t* n);
VEK_EXPORT int SO_write_locator(SO_STREAM* stream, const TQ_LOCATORINFO* v);
VEK_EXPORT int SO_read_locator(SO_STREAM* stream, TQ_LOCATORINFO* v);
VEK_EXPORT int SO_write_locator_n(SO_STREAM* stream, const TQ_LOCATORINFO* v, int32_t n);
VEK_EXPORT int SO_read_locator_n(SO_STREAM* stream, TQ_LOCATORINFO* v, int32_t n);
VEK_EXPORT int SO_write_locator_list(SO_STREAM* stream, const TQ_LOCATORINFO* v, int32_t n);
VEK_EXPORT int SO_read_locator_list(SO_STREAM* stream, TQ_LOCATORINFO* v, int32_t* n);
VEK_EXPORT int SO_write_object_lock(SO_STREAM* stream, const TQ_OBJECTLOCKINFO* v);
VEK_EXPORT int SO_read_object_lock(SO_STREAM* stream, TQ_OBJECTLOCKINFO* v);
VEK_EXPORT int SO_write_object_lock_n(SO_STREAM* stream, const TQ_OBJECTLOCKINFO* v, int32_t n);
VEK_EXPORT int SO_read_object_lock_n(SO_STREAM* stream, TQ_OBJECTLOCKINFO* v, int32_t n);
VEK_EXPORT int SO_write_object_lock_list(SO_STREAM* stream, const TQ_OBJECTLOCKINFO* v, int32_t n);
VEK_EXPORT int SO_read_object_lock_list(SO_STREAM* stream, TQ_OBJECTLOCKINFO* v, int32_t* n);
VEK_EXPORT int SO_write_tq_layer_locks_n(SO_STREAM* stream, const TQ_LAYER_LOCKS* v, int32_t n);
VEK_EXPORT int SO_read_tq_layer_locks_n(SO_STREAM* stream, TQ_LAYER_LOCKS* v, int32_t n);
VEK_EXPORT int SO_write_tq_layer_locks_list(SO_STREAM* stream, const TQ_LAYER_LOCKS* v, int32_t n);
VEK_EXPORT int SO_read_tq_layer_locks_list(SO_STREAM* stream, TQ_LAYER_LOCKS* v, int32_t* n);
VEK_EXPORT int SO_write_tq_table_lock_n(SO_STREAM* stream, const TQ_TABLE_LOCK* v, int32_t n);
VEK_EXPORT int SO_read_tq_table_lock_n(SO_STREAM* stream, TQ_TABLE_LOCK* v, int32_t n);
VEK_EXPORT int SO_write_tq_table_lock_list(SO_STREAM* stream, const TQ_TABLE_LOCK* v, int32_t n);
VEK_EXPORT int SO_read_tq_table_lock_list(SO_STREAM* stream, TQ_TABLE_LOCK* v, int32_t* n);
VEK_EXPORT int SO_write_tq_version_lock_n(SO_STREAM* stream, const TQ_VERSION_LOCK* v, int32_t n);
VEK_EXPORT int SO_read_tq_version_lock_n(SO_STREAM* stream, TQ_VERSION_LOCK* v, int32_t n);
VEK_EXPORT int SO_write_tq_version_lock_list(SO_STREAM* stream, const TQ_VERSION_LOCK* v,
                                             int32_t n);
VEK_EXPORT int SO_read_tq_version_lock_list(SO_STREAM* stream, TQ_VERSION_LOCK* v, int32_t* n);
VEK_EXPORT int SO_write_raster(SO_STREAM* stream, const TQ_RASTERINFO* v);
VEK_EXPORT int SO_read_raster(SO_STREAM* stream, TQ_RASTERINFO* v);
VEK_EXPORT int SO_write_raster_n(SO_STREAM* stream, const TQ_RASTERINFO* v, int32_t n);
VEK_EXPORT int SO_read_raster_n(SO_STREAM* stream, TQ_RASTERINFO* v, int32_t n);
VEK_EXPORT int SO_write_rasconstraint(SO_STREAM* stream, const TQ_RASCONSTRAINT* v);
VEK_EXPORT int SO_read_rasconstraint(SO_STREAM* stream, TQ_RASCONSTRAINT** v);
VEK_EXPORT int SO_write_column_def(SO_STREAM* stream, int16_t n, const TQ_COLUMN_DEF* v);
VEK_EXPORT int SO_read_column_def(SO_STREAM* stream, int16_t* n, TQ_COLUMN_DEF** v);
VEK_EXPORT int SO_write_column_def_old(SO_STREAM* stream, int16_t n, const TQ_COLUMN_DEF* v);
VEK_EXPORT int SO_read_column_def_old(SO_STREAM* stream, int16_t* n, TQ_COLUMN_DEF** v);
VEK_EXPORT int SO_write_construct(SO_STREAM* stream, const TQ_SQL_CONSTRUCT* v);
VEK_EXPORT int SO_read_construct(SO_STREAM* stream, TQ_SQL_CONSTRUCT* v);
VEK_EXPORT int SO_write_query_info(SO_STREAM* stream, const TQ_QUERYINFO* v);
VEK_EXPORT int SO_read_query_info(SO_STREAM* stream, TQ_QUERYINFO* v);
VEK_EXPORT int SO_write_input_desc(SO_STREAM* stream, int16_t n, const TQ_INPUT_DESC* v);
VEK_EXPORT int SO_read_input_desc(SO_STREAM* stream, int16_t* n, TQ_INPUT_DESC** v);
VEK_EXPORT int SO_write_index_def(SO_STREAM* stream, int16_t n, const TQ_INDEX_DEF* v);
VEK_EXPORT int SO_read_index_def(SO_STREAM* stream, int16_t* n, TQ_INDEX_DEF** v);

VEK_END_C

#endif

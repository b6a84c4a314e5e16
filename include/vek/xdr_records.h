/* XDR forms of the wire records: one routine per record that encodes, decodes or frees it
 * by the stream's direction and returns 1 on success, 0 on failure. Every 32-bit long
 * travels as a 4-byte XDR int. Decoders into fixed character fields accept at most the
 * field's width minus one characters; lists and strings are bounded before anything is
 * allocated. Byte forms: docs/formats/xdr_records.md. */
#ifndef VEK_XDR_RECORDS_H
#define VEK_XDR_RECORDS_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_instance_config.h"
#include "vek/tq_instance_records.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bound of the texts of the listener's request. A non-null text handed to a decoder must
 * hold XDR_REQUEST_TEXT_MAX + 1 bytes; a null one is allocated (free it with XDR_FREE). */
#define XDR_REQUEST_TEXT_MAX 256
#define XDR_REQUEST_EXT_TEXT_MAX 64

typedef struct {
  char* first;
  char* second;
} client_user_info;

/* The request a client sends to the listener. */
typedef struct {
  int32_t request_id; /* -1 for an administrative request */
  char* texts[3];
  int32_t flags;
  client_user_info user;
  int32_t release; /* the client's release number */
} req4io;

typedef struct {
  int32_t request_id;
  char* texts[4];
  char* fifth_text; /* bound 64 */
  int32_t first_long;
  int32_t second_long; /* travels before first_long */
  int32_t flags;
  client_user_info user;
  int32_t release;
} req4io_ext;

/* The listener's reply. */
typedef struct {
  int32_t status; /* 0 or a negative code */
  int32_t ids[3];
  int32_t values[5];
  int32_t error_code;
  int32_t dbms_error;
  char message[512];
  char message2[512];
} open_res;

VEK_EXPORT bool_t xdr_const_char(XDR* x, char* c);
VEK_EXPORT bool_t xdr_id_type(XDR* x, int32_t* id);
VEK_EXPORT bool_t xdr_client_user_info(XDR* x, client_user_info* v);
VEK_EXPORT bool_t xdr_req4io(XDR* x, req4io* v);
VEK_EXPORT bool_t xdr_req4io_ext(XDR* x, req4io_ext* v);
VEK_EXPORT bool_t xdr_open_res(XDR* x, open_res* v);
VEK_EXPORT bool_t xdr_open_res_old(XDR* x, open_res* v);

VEK_EXPORT bool_t xdr_POINT(XDR* x, POINT* v);
VEK_EXPORT bool_t xdr_ENVELOPE(XDR* x, ENVELOPE* v);
VEK_EXPORT bool_t xdr_TQ_ENVELOPE(XDR* x, TQ_ENVELOPE* v);
VEK_EXPORT bool_t xdr_POINT3D(XDR* x, POINT3D* v);
/* Decoding stores the XY, Z, M and coordinate-reference words of the wire in the four
 * pointer slots; the caller saves its own pointers before and restores them after. */
VEK_EXPORT bool_t xdr_FEATURE_STRUCT(XDR* x, FEATURE_STRUCT* v);
VEK_EXPORT bool_t xdr_FEATURE_XYPTS(XDR* x, POINT* points, int32_t n);
VEK_EXPORT bool_t xdr_FEATURE_ZPTS(XDR* x, int32_t* z, int32_t n);
VEK_EXPORT bool_t xdr_FEATURE_MVALS(XDR* x, int32_t* m, int32_t n);
VEK_EXPORT bool_t xdr_COORDREF(XDR* x, COORDREF* v);
VEK_EXPORT bool_t xdr_COORDREF_old(XDR* x, COORDREF* v);
VEK_EXPORT bool_t xdr_LAYER(XDR* x, TQ_LAYERINFO* v);
VEK_EXPORT bool_t xdr_LAYER_old(XDR* x, TQ_LAYERINFO* v);
VEK_EXPORT bool_t xdr_RELEASE(XDR* x, RELEASE* v);

VEK_EXPORT bool_t xdr_TQ_GRID_STATS(XDR* x, TQ_GRID_STATS* v);
VEK_EXPORT bool_t xdr_S_INDEX_STATS(XDR* x, S_INDEX_STATS* v);
VEK_EXPORT bool_t xdr_LAYER_STATS(XDR* x, LAYER_STATS* v);

VEK_EXPORT bool_t xdr_TQ_INSTANCE_CONFIG(XDR* x, TQ_INSTANCE_CONFIG* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_CONFIG_old(XDR* x, TQ_INSTANCE_CONFIG* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_CONFIG_older(XDR* x, TQ_INSTANCE_CONFIG* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_STATUS(XDR* x, TQ_INSTANCE_STATUS* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_USER(XDR* x, TQ_INSTANCE_USER* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_STATS(XDR* x, TQ_INSTANCE_STATS* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_LOCK(XDR* x, TQ_INSTANCE_LOCK* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_STATE_LOCK(XDR* x, TQ_INSTANCE_STATE_LOCK* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_TABLE_LOCK(XDR* x, TQ_INSTANCE_TABLE_LOCK* v);
VEK_EXPORT bool_t xdr_TQ_INSTANCE_VERSION_LOCK(XDR* x, TQ_INSTANCE_VERSION_LOCK* v);

VEK_EXPORT bool_t xdr_TQ_DATE(XDR* x, TQ_DATETIME* v);
VEK_EXPORT bool_t xdr_TQ_LAYER_LOCKS(XDR* x, TQ_LAYER_LOCKS* v);
VEK_EXPORT bool_t xdr_TQ_TABLE_LOCK(XDR* x, TQ_TABLE_LOCK* v);
VEK_EXPORT bool_t xdr_TQ_VERSION_LOCK(XDR* x, TQ_VERSION_LOCK* v);
VEK_EXPORT bool_t xdr_TQ_OBJECT_LOCK(XDR* x, TQ_OBJECTLOCKINFO* v);

VEK_EXPORT bool_t xdr_REGISTRATION(XDR* x, TQ_REGINFO* v);
VEK_EXPORT bool_t xdr_TQ_METADATAINFO(XDR* x, TQ_METADATAINFO* v);
/* The coordinate reference the record points at travels too: both ends must hold one. */
VEK_EXPORT bool_t xdr_TQ_SPATIALREF(XDR* x, TQ_SPATIALREFINFO* v);
VEK_EXPORT bool_t xdr_LOGFILE(XDR* x, TQ_LOGINFO* v);
VEK_EXPORT bool_t xdr_STATE(XDR* x, TQ_STATEINFO* v);
VEK_EXPORT bool_t xdr_VERSION(XDR* x, TQ_VERSIONINFO* v);
VEK_EXPORT bool_t xdr_TQ_RASTERINFO(XDR* x, TQ_RASTERINFO* v);

#ifdef __cplusplus
}
#endif

#endif

/* CAD bytes a shape carries and the blob values a stream hands out. */
#ifndef VEKAPI_TQ_CAD_H
#define VEKAPI_TQ_CAD_H

#include <stdint.h>

#include "vek/tqs_anno.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* A new empty CAD object tagged "CaD" (malloc'd record, no data yet): 0, -65, -13. A
 * shape's record releases the one it holds; TQ_cad_free releases one it does not. */
VEK_EXPORT int TQ_cad_create(TQ_CAD** cad);
VEK_EXPORT void TQ_cad_free(TQ_CAD* cad);
/* Releases a blob value's bytes and sets its length to 0; null is ignored. */
VEK_EXPORT void TQ_blob_free(TQ_BLOB_INFO* blob);

VEK_END_C

#endif

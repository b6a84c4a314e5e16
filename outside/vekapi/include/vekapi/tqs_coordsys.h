/* A coordinate reference that travelled: its values and text come over the channel, its
 * projection object is this process's own and is made again from the text. */
#ifndef VEKAPI_TQS_COORDSYS_H
#define VEKAPI_TQS_COORDSYS_H

#include "outside/vekgeom/vekgeom.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Replaces the reference's projection object by one read from its text; a reference
 * without a text, or with one the projection engine does not read, keeps none (its plane
 * values still hold). 0; -65 for null; -141 for an inactive reference. */
VEK_EXPORT int TQS_rebuild_transmitted_coordsys(COORDREF* coordref);

VEK_END_C

#endif

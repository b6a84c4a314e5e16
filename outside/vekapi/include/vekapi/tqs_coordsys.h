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
/* Readies a reference to be sent: one without a text (null) but with a projection object
 * gets the object's text, a malloc'd copy that *attached also holds (null when nothing was
 * attached); the sender frees it and sets the reference's text back to null after the send.
 * 0; -65 for null; -141 for an inactive reference or a projection object without a text. */
VEK_EXPORT int TQS_prepare_coordsys_for_transmission(COORDREF* coordref, char** attached);

VEK_END_C

#endif

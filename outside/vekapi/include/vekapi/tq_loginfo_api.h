/* The log-file description object: a TQ_LOGINFO the library makes and frees, filled by the
 * log-file calls or by its setters and passed to them. It lives in the client only; its calls
 * need no connection. Every call but create and free answers -249 for a null object or one
 * whose tag is not "LoG", -65 for a null pointer argument and -66 for a value out of range (a
 * text longer than its field, a target kind other than 1 or 2). */
#ifndef VEKAPI_TQ_LOGINFO_API_H
#define VEKAPI_TQ_LOGINFO_API_H

#include <stdint.h>

#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Target kinds: the row ids of a registered table, or the feature ids of a layer's spatial
 * column. */
#define TQ_LOGINFO_TARGET_TABLE 1
#define TQ_LOGINFO_TARGET_LAYER 2

/* A new object: no name, no target, not persistent. -65 for a null address, -13 without
 * memory. */
VEK_EXPORT int TQ_loginfo_create(TQ_LOGINFO** loginfo);
/* Releases the object; null or an object that is not one does nothing. */
VEK_EXPORT void TQ_loginfo_free(TQ_LOGINFO* loginfo);
/* Releases a list of objects of the lookups and the list itself. */
VEK_EXPORT void TQ_loginfo_free_list(TQ_LOGINFO** list, int32_t count);
/* The log file's id (0 until the server made or found it). */
VEK_EXPORT int TQ_loginfo_get_id(const TQ_LOGINFO* loginfo, int32_t* id);
/* The name, "owner.name" or "name" (226 bytes with the terminator). */
VEK_EXPORT int TQ_loginfo_get_name(const TQ_LOGINFO* loginfo, char* name);
VEK_EXPORT int TQ_loginfo_set_name(TQ_LOGINFO* loginfo, const char* name);
/* Non-zero when the log file outlives the session; 0 when not, and for an object that is
 * not one. */
VEK_EXPORT int TQ_loginfo_is_persistent(const TQ_LOGINFO* loginfo);
/* persistent: non-zero keeps the log file after the session, 0 ties it to the session. */
VEK_EXPORT int TQ_loginfo_set_persistence(TQ_LOGINFO* loginfo, int32_t persistent);
/* The target: its kind (TQ_LOGINFO_TARGET_), its table (226 bytes) and, for a layer, its
 * spatial column (32 bytes; empty for a table). */
VEK_EXPORT int TQ_loginfo_get_target_object(const TQ_LOGINFO* loginfo, int32_t* kind, char* table,
                                            char* column);
/* A layer target needs its spatial column; a table target takes no column (it may be null). */
VEK_EXPORT int TQ_loginfo_set_target_object(TQ_LOGINFO* loginfo, int32_t kind, const char* table,
                                            const char* column);

VEK_END_C

#endif

/* States and versions: the description objects (TQ_STATEINFO tagged "StA", TQ_VERSIONINFO
 * tagged "VeR", made and freed by the library, living in the client only) and the calls over
 * the connection that read, make, open, close and move them. The objects' calls answer -173
 * for a state object and -180 for a version object that is null or not one, -65 for a null
 * pointer argument and -66 for a value out of range. The connection's calls answer 0 or the
 * system's result code; -10 when the channel fails. */
#ifndef VEKAPI_TQ_VERSION_API_H
#define VEKAPI_TQ_VERSION_API_H

#include <stdint.h>

#include "vek/tq_records.h"
#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Who may use a version: everyone, everyone but only the owner writes, the owner alone. */
#define TQ_VERSION_ACCESS_PUBLIC 0
#define TQ_VERSION_ACCESS_PROTECTED 1
#define TQ_VERSION_ACCESS_PRIVATE 2
/* Room of a version's name as TQ_versioninfo_get_name gives it, "owner.name". */
#define TQ_VERSIONINFO_NAME_ROOM 97

/* ---- state objects ---- */
/* A new object: state 0, open. -65 for a null address, -13 without memory. */
VEK_EXPORT int TQ_stateinfo_create(TQ_STATEINFO** stateinfo);
/* Releases the object with its lineage; null or an object that is not one does nothing. */
VEK_EXPORT void TQ_stateinfo_free(TQ_STATEINFO* stateinfo);
VEK_EXPORT int TQ_stateinfo_get_id(const TQ_STATEINFO* stateinfo, int32_t* state_id);
/* Non-zero while the state is open; 0 when closed, and for an object that is not one. */
VEK_EXPORT int TQ_stateinfo_is_open(const TQ_STATEINFO* stateinfo);
/* Releases a list of state objects and the list itself. */
VEK_EXPORT void TQ_state_free_info_list(int32_t count, TQ_STATEINFO** list);

/* ---- states over the connection ---- */
/* The stored state into a live object. */
VEK_EXPORT int TQ_state_get_info(TQ_CONNECTION* connection, int32_t state_id,
                                 TQ_STATEINFO* stateinfo);
/* A new child of the state parent_id, open or closed as the template is (a template of a
 * closed state gives a closed child); new_state takes the stored child. template_state and
 * new_state may be the same object. */
VEK_EXPORT int TQ_state_create(TQ_CONNECTION* connection, const TQ_STATEINFO* template_state,
                               int32_t parent_id, TQ_STATEINFO* new_state);
VEK_EXPORT int TQ_state_open(TQ_CONNECTION* connection, int32_t state_id);
VEK_EXPORT int TQ_state_close(TQ_CONNECTION* connection, int32_t state_id);

/* ---- version objects ---- */
/* A new object: no name, state 0, public. -65 for a null address, -13 without memory. */
VEK_EXPORT int TQ_versioninfo_create(TQ_VERSIONINFO** versioninfo);
VEK_EXPORT void TQ_versioninfo_free(TQ_VERSIONINFO* versioninfo);
/* Copies source into target (both live objects). */
VEK_EXPORT int TQ_versioninfo_duplicate(const TQ_VERSIONINFO* source, TQ_VERSIONINFO* target);
/* "owner.name", or "name" while the object has no owner (TQ_VERSIONINFO_NAME_ROOM bytes). */
VEK_EXPORT int TQ_versioninfo_get_name(const TQ_VERSIONINFO* versioninfo, char* name);
/* "name" (at most 63 characters) or "owner.name" (the owner at most 31, before the first
 * dot); -171 for an empty or longer name. */
VEK_EXPORT int TQ_versioninfo_set_name(TQ_VERSIONINFO* versioninfo, const char* name);
/* At most 63 characters; null sets an empty one. */
VEK_EXPORT int TQ_versioninfo_set_description(TQ_VERSIONINFO* versioninfo, const char* description);
/* TQ_VERSION_ACCESS_. */
VEK_EXPORT int TQ_versioninfo_get_access(const TQ_VERSIONINFO* versioninfo, int32_t* access);
VEK_EXPORT int TQ_versioninfo_set_access(TQ_VERSIONINFO* versioninfo, int32_t access);
VEK_EXPORT int TQ_versioninfo_get_state_id(const TQ_VERSIONINFO* versioninfo, int32_t* state_id);
/* -181 for a negative id. */
VEK_EXPORT int TQ_versioninfo_set_state_id(TQ_VERSIONINFO* versioninfo, int32_t state_id);

/* ---- versions over the connection ---- */
/* The version "owner.name" or "name" (the user's) into a live object (-126: none). */
VEK_EXPORT int TQ_version_get_info(TQ_CONNECTION* connection, const char* name,
                                   TQ_VERSIONINFO* versioninfo);
/* Makes the version the object describes (owner: the user); with unique_name non-zero a
 * taken name gets a two-character suffix. result takes the stored version (it may be the
 * same object). */
VEK_EXPORT int TQ_version_create(TQ_CONNECTION* connection, const TQ_VERSIONINFO* versioninfo,
                                 int32_t unique_name, TQ_VERSIONINFO* result);
/* Moves the version from the object's state to state_id; the object follows. The server
 * refuses the move when the version no longer points at the object's state. */
VEK_EXPORT int TQ_version_change_state(TQ_CONNECTION* connection, TQ_VERSIONINFO* versioninfo,
                                       int32_t state_id);
/* The locks held on the version, as *count records; free them with TQ_version_free_locks. */
VEK_EXPORT int TQ_version_get_locks(TQ_CONNECTION* connection, const char* name, int32_t* count,
                                    TQ_VERSION_LOCK** locks);
VEK_EXPORT void TQ_version_free_locks(TQ_VERSION_LOCK* locks, int32_t count);

VEK_END_C

#endif

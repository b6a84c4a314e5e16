/* Versioned editing: states with their lineages, versions, the lineage and state-list texts
 * that versioned queries filter by, and the where-text join the hosts use. Every call takes
 * the caller's session first and returns 0 or a negative code, with the error in the
 * session's record; one thread uses a session at a time. */
#ifndef VEK_DB_VERSION_H
#define VEK_DB_VERSION_H

#include <stddef.h>
#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_records.h"
#include "vek/tqs_bitmap.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* ---- States --------------------------------------------------------------------------- */

/* mode 1 opens (the where text, without "WHERE", may be null) and returns the first state,
 * 3 closes, any other mode returns the next one: -4 after the last, -14 without an open scan,
 * -66 for a where text that is not one balanced expression, -172 for a state without lineage
 * rows (the scan goes on at the next call). The lineage stays the scan's until its next call. */
VEK_EXPORT int DB_state_scan(DB_SESSION* session, int mode, const char* where,
                             TQ_STATEINFO* state);
/* The state with its lineage (malloc'd, the caller's): -172 when there is none. */
VEK_EXPORT int DB_state_get_by_id(DB_SESSION* session, int32_t state_id, TQ_STATEINFO* state);
VEK_EXPORT int DB_state_has_children(DB_SESSION* session, int32_t state_id, int* has_children);
VEK_EXPORT int DB_state_has_versions(DB_SESSION* session, int32_t state_id, int* has_versions);
VEK_EXPORT int DB_state_get_modified_mvtables(DB_SESSION* session, const TQ_STATEINFO* state,
                                              TQS_BITMAP* registrations);
/* Sets bit (registration id - 1) for every table one of the listed states modified. */
VEK_EXPORT int DB_state_list_get_modified_mvtables(DB_SESSION* session, const char* owner,
                                                   const char* state_list,
                                                   TQS_BITMAP* registrations);
VEK_EXPORT int DB_state_unflag_modified_mvtables(DB_SESSION* session, const TQ_STATEINFO* state);
VEK_EXPORT int DB_state_list_unflag_modified_mvtables(DB_SESSION* session, const char* owner,
                                                      const char* state_list);
/* A child of the last state of the record's lineage (0 for an empty lineage), open or closed
 * as the record's closing time says; its id from the database into *new_state_id. */
VEK_EXPORT int DB_sp_states_def_insert(DB_SESSION* session, const TQ_STATEINFO* state,
                                       int32_t* new_state_id);
VEK_EXPORT int DB_sp_states_def_delete(DB_SESSION* session, const int32_t* state_ids,
                                       int count);
/* Closes the state when the record's closing time is not 0, else opens it. */
VEK_EXPORT int DB_sp_states_def_update(DB_SESSION* session, const TQ_STATEINFO* state);
/* Nothing happens (0) unless state_id is high_state_id. */
VEK_EXPORT int DB_sp_states_def_trim_lineage(DB_SESSION* session, int32_t state_id,
                                             int32_t low_state_id, int32_t high_state_id);
VEK_EXPORT int DB_state_range_delete_ok(DB_SESSION* session, int32_t start_id, int32_t end_id);
/* Obsolete: print a line to standard error and return -1. */
VEK_EXPORT int DB_states_def_delete(void);
VEK_EXPORT int DB_states_def_update(void);
VEK_EXPORT int DB_states_def_trim_lineage(void);

/* ---- Versions ------------------------------------------------------------------------- */

/* As DB_state_scan; -66 for a where text that is not one balanced expression. */
VEK_EXPORT int DB_version_scan(DB_SESSION* session, int mode, const char* where,
                               TQ_VERSIONINFO* version);
/* The owner is upper-cased, the name compared as given: -126 when there is none. */
VEK_EXPORT int DB_version_get_by_name(DB_SESSION* session, const char* owner, const char* name,
                                      TQ_VERSIONINFO* version);
VEK_EXPORT int DB_version_get_by_id(DB_SESSION* session, int32_t version_id,
                                    TQ_VERSIONINFO* version);
/* new_name: 64 characters of room. */
VEK_EXPORT int DB_sp_versions_def_insert(DB_SESSION* session, const TQ_VERSIONINFO* version,
                                         int unique_name, char* new_name);
VEK_EXPORT int DB_sp_versions_def_change_state(DB_SESSION* session,
                                               const TQ_VERSIONINFO* version,
                                               int32_t new_state_id);
VEK_EXPORT int DB_sp_versions_def_update(DB_SESSION* session, const TQ_VERSIONINFO* version);
VEK_EXPORT int DB_sp_versions_def_rename(DB_SESSION* session, const char* owner,
                                         const char* old_name, const char* new_name);
VEK_EXPORT int DB_sp_versions_def_delete(DB_SESSION* session, const char* owner,
                                         const char* name);
VEK_EXPORT int DB_versions_def_change_state(void);
VEK_EXPORT int DB_versions_def_delete(void);
VEK_EXPORT int DB_versions_def_rename(void);
VEK_EXPORT int DB_versions_def_update(void);

/* ---- Lineage and state-list texts ------------------------------------------------------ */

/* The literal-list builders are the host's; each returns the status the routine returns and
 * its text through the last argument. */
typedef int (*DB_LINEAGE_BUILDER)(const TQ_STATEINFO* state, int32_t from_id, int32_t flag,
                                  char** text);
typedef int (*DB_SUBLINEAGE_BUILDER)(const TQ_STATEINFO* first, const TQ_STATEINFO* second,
                                     char** text);
typedef int (*DB_STATE_LIST_BUILDER)(const int32_t* state_ids, int32_t count, char** text);

/* The texts made here are malloc'd; the caller frees them (a state-list text with
 * DB_state_list_string_free). Without a builder the sub-select form is made. */
VEK_EXPORT int DB_state_lineage_string(DB_SESSION* session, const TQ_STATEINFO* state,
                                       DB_LINEAGE_BUILDER builder, void* reserved, char** text,
                                       int32_t bind, void* reserved2);
/* *text null when the first state lies on the second's lineage. */
VEK_EXPORT int DB_state_sublineage_string(DB_SESSION* session, const TQ_STATEINFO* first,
                                          const TQ_STATEINFO* second,
                                          DB_SUBLINEAGE_BUILDER builder, void* reserved,
                                          void* reserved2, char** text);
/* -190 (and *text null) when ancestor_id is not among the state's ancestors. */
VEK_EXPORT int DB_state_partial_lineage_string(DB_SESSION* session, const TQ_STATEINFO* state,
                                               int32_t ancestor_id,
                                               DB_LINEAGE_BUILDER builder, char** text);
VEK_EXPORT int DB_state_list_string(DB_SESSION* session, const int32_t* state_ids,
                                    int32_t count, DB_STATE_LIST_BUILDER builder, char** text);
/* Frees text (may be null) and deletes the session's state-list log file. */
VEK_EXPORT int DB_state_list_string_free(DB_SESSION* session, char* text);

/* ---- Where texts ------------------------------------------------------------------------ */

/* Appends constraint to the where text, joined with "and" unless it begins with order, group
 * or union; a blank constraint changes nothing. where must hold both texts and 6 more. 0. */
VEK_EXPORT int DB_sql_append_constraint(char* where, const char* constraint);
/* The same within capacity bytes: -250, and where unchanged, when the result does not fit. */
VEK_EXPORT int DB_sql_append_constraint_capacity(char* where, size_t capacity,
                                                 const char* constraint);

VEK_END_C

#endif

/* The database session of one client connection: the host's configuration record, opening,
 * closing, the instance lock, password checks, the session's error record and the transaction
 * boundaries the host's request loop calls.
 *
 * A DB_SESSION (and every stream made for it) is used by one thread at a time; nothing in it
 * is locked. NLS_LANG, which the open may set, is process-wide. */
#ifndef VEK_DB_SESSION_H
#define VEK_DB_SESSION_H

#include <stdint.h>

#include "vek/codepage.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

/* The session record; only the library reads or writes its fields. */
typedef struct DB_SESSION DB_SESSION;

/* Host callbacks. Each gets the host's user data first. The records the process and
 * registration callbacks fill belong to the parts that call them. */
typedef int32_t (*DB_LAYER_STAMP_CALLBACK)(void* user_data, int32_t layer_id);
typedef int32_t (*DB_NEXT_FID_CALLBACK)(void* user_data, int32_t layer_id, int32_t count);
/* Process records are 80-byte slots of int32 values: [0] the process id, [2] the start time in
 * seconds since 1970. The log files tag a session with the last four digits of each, so the
 * host keeps this contract, which makes process ids above 9999 safe:
 * - process_info_callback fills the connection's record; its process id ends in four digits
 *   that no other live session of the instance has (a host whose real ids collide there
 *   hands out an id of its own). A failure, or a record with process id 0, makes the library
 *   use the running process id and the current time.
 * - process_lookup_callback, given such four digits, fills the record of the live session
 *   whose process id ends in them, or fails when none lives. */
typedef int (*DB_PROCESS_INFO_CALLBACK)(void* user_data, void* own_process);
typedef int (*DB_PROCESS_LOOKUP_CALLBACK)(void* user_data, int32_t pid, void* process);
typedef int (*DB_REGISTRATION_CALLBACK)(void* user_data, const char* table,
                                        void* registration);
typedef int (*DB_REGISTRATION_BY_ID_CALLBACK)(void* user_data, int32_t registration_id,
                                              void* registration);
typedef void (*DB_ROLLBACK_CALLBACK)(void* user_data);

#define DB_HOST_AREA_SIZE 520

/* Filled by the host and copied whole by DB_instance_open; the host may reuse its copy.
 * The field order is fixed (the host builds it); the record never leaves the process.
 * Only layer_stamp_callback and next_fid_callback may be null. */
typedef struct {
  void* host_user_data;                 /* first argument of every callback */
  int32_t autocommit_interval;          /* non-zero: the session's autocommit interval */
  int32_t layer_cache_slots;            /* 0: no layer cache; else its slot count */
  DB_LAYER_STAMP_CALLBACK layer_stamp_callback;   /* null: the current time is the stamp */
  DB_NEXT_FID_CALLBACK next_fid_callback;         /* null: no new feature ids */
  const CODEPAGE_INFO* code_page;       /* identifiers are upper-cased through it; may be null */
  char host_area[DB_HOST_AREA_SIZE];    /* the host's own; never read by the library */
  DB_PROCESS_INFO_CALLBACK process_info_callback;
  DB_PROCESS_LOOKUP_CALLBACK process_lookup_callback;
  DB_REGISTRATION_CALLBACK registration_callback;
  DB_REGISTRATION_BY_ID_CALLBACK registration_by_id_callback;
  DB_ROLLBACK_CALLBACK rollback_callback;  /* after every successful rollback */
  int32_t skip_instance_lock;           /* non-zero: DB_instance_lock succeeds at once */
} DB_HOST_CONFIG;

/* Opens a session as user on the process's default database. The text after the first ";"
 * of instance (at most 118 characters) becomes NLS_LANG. Results: 0; -65 (a null argument
 * or a missing required callback: *session is null, nothing allocated); -66 (a text after
 * ";" longer than 118 characters, nothing allocated); -12 (*session null);
 * -9 logon refused; -51 other connect failures; the code of a later step. After any failure
 * past the allocation *session holds the record, to be read with DB_instance_get_xerr and
 * released with DB_instance_close. */
VEK_EXPORT int DB_instance_open(const char* instance, const char* user, const char* password,
                                const DB_HOST_CONFIG* config, DB_SESSION** session);
/* Opens the administrator session (user "VEK"); -9 becomes -93. */
VEK_EXPORT int DB_instance_open_as_dba(const char* password, const DB_HOST_CONFIG* config,
                                       DB_SESSION** session);
/* Ends the logon and frees the record (null is accepted); always 0. */
VEK_EXPORT int DB_instance_close(DB_SESSION* session);
/* Locks the instance (the VERSION table) until the transaction ends: 0; -1 the table is
 * missing; -49 another session holds it; -51 other failures; -65 null session. */
VEK_EXPORT int DB_instance_lock(DB_SESSION* session);
/* -9 when password holds an at sign (or is null), else 0. */
VEK_EXPORT int DB_instance_check_password(const char* password);
/* -1 not an administrator session; 0 password matches (any letter case); -93 otherwise. */
VEK_EXPORT int DB_instance_check_dba_password(const DB_SESSION* session, const char* password);
/* 1 when user is "VEK" in any letter case, else 0. */
VEK_EXPORT int DB_instance_user_is_vek_admin(const DB_SESSION* session, const char* user);
VEK_EXPORT int DB_instance_get_real_user(void);
/* Copies the upper-cased logon user into buffer (32 bytes). */
VEK_EXPORT void DB_instance_get_current_user(const DB_SESSION* session, char* buffer);
/* Copy "VEK" into buffer (at least 4 bytes). */
VEK_EXPORT void DB_instance_get_admin_user(const DB_SESSION* session, char* buffer);
VEK_EXPORT int DB_instance_get_admin_database(const DB_SESSION* session, char* buffer);

/* The session's extended error record: a copy (error_code -65 for a null session), and
 * clearing it. */
VEK_EXPORT TQ_ERROR DB_instance_get_xerr(const DB_SESSION* session);
VEK_EXPORT void DB_instance_clear_xerr(DB_SESSION* session);

/* Transaction boundaries: 0, or -51 with the DBMS error in the session's record (-65 for a
 * null session). Outside a user transaction every update request ends with a commit (or a
 * rollback, after which the host's rollback_callback runs); inside one only the user's
 * commit and every autocommit interval commit. */
VEK_EXPORT int DB_trans_updt_start(DB_SESSION* session);
VEK_EXPORT int DB_trans_def_start(DB_SESSION* session);
VEK_EXPORT int DB_trans_defwr_start(DB_SESSION* session);
VEK_EXPORT int DB_trans_updt_commit(DB_SESSION* session);
VEK_EXPORT int DB_trans_def_commit(DB_SESSION* session);
VEK_EXPORT int DB_trans_updt_rollback(DB_SESSION* session);
VEK_EXPORT int DB_trans_user_start(DB_SESSION* session);
VEK_EXPORT int DB_trans_user_commit(DB_SESSION* session);
VEK_EXPORT int DB_trans_user_rollback(DB_SESSION* session);
VEK_EXPORT int DB_trans_set_autocommit(DB_SESSION* session, int32_t interval);
VEK_EXPORT int DB_trans_auto_commit_control(DB_SESSION* session);
VEK_EXPORT int DB_trans_release_requests(DB_SESSION* session);
VEK_EXPORT int DB_trans_set_rollback_notifier(void);
/* Compress mode. On: adds the state lineages' lineage_id index (an existing one is kept) and
 * puts DEFAULTS' COMPRESS_ROLLBACK_SEGMENT in force, or none when DEFAULTS names none; 0, the
 * storage-keyword read's code, the positive Oracle number of a failed index statement, -51
 * when the index finds no space (1659, with a hint appended to the record's message), or the
 * segment's result. Off: no segment in force; 0. -65 for a null session. */
VEK_EXPORT int DB_trans_set_compress_mode(DB_SESSION* session, int32_t on);

VEK_END_C

#ifdef __cplusplus
#include <cstddef>
static_assert(offsetof(DB_HOST_CONFIG, autocommit_interval) > offsetof(DB_HOST_CONFIG, host_user_data) &&
                  offsetof(DB_HOST_CONFIG, layer_cache_slots) > offsetof(DB_HOST_CONFIG, autocommit_interval) &&
                  offsetof(DB_HOST_CONFIG, layer_stamp_callback) > offsetof(DB_HOST_CONFIG, layer_cache_slots) &&
                  offsetof(DB_HOST_CONFIG, next_fid_callback) > offsetof(DB_HOST_CONFIG, layer_stamp_callback) &&
                  offsetof(DB_HOST_CONFIG, code_page) > offsetof(DB_HOST_CONFIG, next_fid_callback) &&
                  offsetof(DB_HOST_CONFIG, host_area) > offsetof(DB_HOST_CONFIG, code_page) &&
                  offsetof(DB_HOST_CONFIG, process_info_callback) ==
                      offsetof(DB_HOST_CONFIG, host_area) + DB_HOST_AREA_SIZE &&
                  offsetof(DB_HOST_CONFIG, process_lookup_callback) > offsetof(DB_HOST_CONFIG, process_info_callback) &&
                  offsetof(DB_HOST_CONFIG, registration_callback) > offsetof(DB_HOST_CONFIG, process_lookup_callback) &&
                  offsetof(DB_HOST_CONFIG, registration_by_id_callback) > offsetof(DB_HOST_CONFIG, registration_callback) &&
                  offsetof(DB_HOST_CONFIG, rollback_callback) > offsetof(DB_HOST_CONFIG, registration_by_id_callback) &&
                  offsetof(DB_HOST_CONFIG, skip_instance_lock) > offsetof(DB_HOST_CONFIG, rollback_callback),
              "DB_HOST_CONFIG keeps the host's field order");
#endif

#endif

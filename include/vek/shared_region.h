/* The instance's shared region: one named shared-memory block that every server process of an
 * instance maps, guarded by fifteen named mutexes and a reader/writer guard for the
 * registration entries, with the id counters, process slots and id ranges kept in it.
 *
 * The listener makes it with SM_master_create and removes it with SM_master_destroy; each
 * server opens it with SM_server_open and closes it with SM_server_close. SM_local_server_open
 * builds the same region in private memory for a host that runs listener and server in one
 * process; mutex and guard operations are then no-ops. Everything in the region is addressed
 * by byte offsets and entry indexes, so each process may map it at its own address. */
#ifndef VEK_SHARED_REGION_H
#define VEK_SHARED_REGION_H

#include <stdint.h>
#include <stdio.h>

#include "vek/codepage.h"
#include "vek/db_session.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tqs_bitmap.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

#define SM_MUTEX_COUNT 15
#define SM_HEADER_WORDS 40
#define SM_HEADER_SIZE 160
#define SM_PINFO_SIZE 80
#define SM_LAYER_LOCK_SIZE 32
#define SM_STATE_LOCK_SIZE 12
#define SM_REGISTRATION_SIZE 540
#define SM_TABLE_LOCK_SIZE 12
#define SM_OBJECT_LOCK_SIZE 20

/* Mutex kinds (SM_mutex_lock); the creation order is 1, 6, 2, 3, 4, 5, 7 .. 15. */
#define SM_MUTEX_LAYER_LOCK 1
#define SM_MUTEX_FID 2
#define SM_MUTEX_SHARED 3
#define SM_MUTEX_ROWID 4
#define SM_MUTEX_STATE 5
#define SM_MUTEX_STATE_LOCK 6
#define SM_MUTEX_RASTER_ID 7
#define SM_MUTEX_BAND_ID 8
#define SM_MUTEX_TABLE_LOCK 9
#define SM_MUTEX_NEXT_STATE_ID 10
#define SM_MUTEX_NEXT_METADATA_ID 11
#define SM_MUTEX_NEXT_LOCATOR_ID 12
#define SM_MUTEX_NEXT_VERSION_ID 13
#define SM_MUTEX_OBJECT_LOCK 14
#define SM_MUTEX_DEFAULT_STATE_ID 15

/* Guard modes. */
#define SM_GUARD_NONE 1
#define SM_GUARD_SHARED 2
#define SM_GUARD_EXCLUSIVE 3

/* One process-information slot of the region (80 bytes). */
typedef struct {
  int32_t key; /* the server's process id; 0 marks a free slot */
  int32_t process_id;
  uint32_t start_time; /* seconds since 1970 */
  uint8_t host_data[68];
} SM_PINFO;

/* The handle of one open of the region. */
typedef struct SM_HANDLE {
  uint32_t region_size;
  uint8_t* region_base;
  /* Array pointers, in order: process slots, layer-lock entries, layer words, state-lock
   * entries, table-lock entries, layer stamps, next feature ids, registration entries,
   * raster-column in-use bytes, next raster ids, next band ids, object-lock entries. */
  SM_PINFO* pinfo;
  uint8_t* layer_locks;
  uint32_t* layer_words;
  uint8_t* state_locks;
  uint8_t* table_locks;
  uint32_t* layer_stamps;
  int32_t* next_fids;
  uint8_t* registrations;
  uint8_t* rastercolumn_used;
  int32_t* next_raster_ids;
  int32_t* next_band_ids;
  uint8_t* object_locks;
  int32_t held[SM_MUTEX_COUNT]; /* by creation order: 1 while this handle holds the mutex */
  void* mapping;
  void* mutexes[SM_MUTEX_COUNT]; /* by creation order */
  char service[256];
  int32_t guard_mode;
  void* guard_mutex;
  void* no_readers_event;
  SM_PINFO* scan_cursor;
  int32_t process_id;
  CODEPAGE_INFO* codepage;
  DB_SESSION* session;
  /* Beside the region: the table of readers inside the guard, so that a reader that died
   * inside can be dropped by a waiting writer. */
  void* readers_mapping;
  void* readers;
  int32_t local; /* 1: private block of single-process mode */
} SM_HANDLE;

/* 0, -314 (the session owner's "process_information" table exists), -999 (the region of this
 * release and service exists), -12, -109, -66 (a capacity the region's 16-bit indexes cannot
 * address, or a service name beyond 255 characters), or the table test's code. */
VEK_EXPORT int SM_master_create(DB_SESSION* session, const char* service, void* reserved,
                                int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                int32_t f, int32_t r, int32_t g, CODEPAGE_INFO* codepage,
                                SM_HANDLE** handle);
VEK_EXPORT void SM_master_destroy(SM_HANDLE* handle);
/* 0, -88 (flag not 0), -12, -109, -1. */
VEK_EXPORT int SM_server_open(DB_SESSION* session, const char* service, void* reserved,
                              int32_t flag, CODEPAGE_INFO* codepage, SM_HANDLE** handle);
VEK_EXPORT void SM_server_close(SM_HANDLE* handle);
/* 0, -12 or -66 (as SM_master_create). Switches the process into single-process mode. */
VEK_EXPORT int SM_local_server_open(void* reserved, int32_t a, int32_t b, int32_t c, int32_t d,
                                    int32_t e, int32_t f, int32_t r, int32_t g,
                                    CODEPAGE_INFO* codepage, SM_HANDLE** handle);
VEK_EXPORT int SM_convert(void);

/* 0 or -1 (also for a kind outside 1 .. 15). An abandoned mutex counts as taken; its taker
 * first rebuilds the lists the mutex guards from their entry arrays, so that an owner killed
 * halfway through an edit leaves nothing lost or linked twice. */
VEK_EXPORT int SM_mutex_lock(SM_HANDLE* handle, int32_t kind);
VEK_EXPORT int SM_mutex_unlock(SM_HANDLE* handle, int32_t kind);
VEK_EXPORT int SM_shared_mutex_lock(SM_HANDLE* handle);
VEK_EXPORT int SM_shared_mutex_unlock(SM_HANDLE* handle);

VEK_EXPORT int SM_rwguard_create(SM_HANDLE* handle);
VEK_EXPORT int SM_rwguard_open(SM_HANDLE* handle);
/* mode 2 shared, 3 exclusive: 0, -1, -66. The caller stays inside the stop-critical section
 * until SM_rwguard_unlock. A writer that waits more than a second drops the readers whose
 * process ended inside; the taker of an abandoned guard mutex recounts the readers and
 * rebuilds the list of registration entries. */
VEK_EXPORT int SM_rwguard_lock(SM_HANDLE* handle, int32_t mode);
VEK_EXPORT int SM_rwguard_unlock(SM_HANDLE* handle);

VEK_EXPORT int32_t SM_shared_info(SM_HANDLE* handle, int32_t type);

/* ---- Id counters, process slots and id ranges ------------------------------------------ */
typedef int32_t (*SM_FID_CALLBACK)(void* user_data, int32_t layer);

VEK_EXPORT int SM_next_state_id_set(SM_HANDLE* h, int32_t value);
VEK_EXPORT int SM_next_metadata_id_set(SM_HANDLE* h, int32_t value);
VEK_EXPORT int SM_next_locator_id_set(SM_HANDLE* h, int32_t value);
VEK_EXPORT int SM_next_version_id_set(SM_HANDLE* h, int32_t value);
VEK_EXPORT int SM_default_state_id_set(SM_HANDLE* h, int32_t value);

VEK_EXPORT int SM_available_layer_ids_set(SM_HANDLE* h, const TQS_BITMAP* bits);
VEK_EXPORT int SM_return_layer_id(SM_HANDLE* h, int32_t id);
VEK_EXPORT int SM_available_rastercolumn_ids_set(SM_HANDLE* h, const TQS_BITMAP* bits);
VEK_EXPORT int SM_return_rastercolumn_id(SM_HANDLE* h, int32_t id);
VEK_EXPORT int SM_return_registration_id(SM_HANDLE* h, int32_t id);

/* A claim whose process no longer runs is taken over by the waiter. */
VEK_EXPORT int SM_layer_set_fid_start(SM_HANDLE* h, int32_t layer, SM_FID_CALLBACK callback,
                                      void* user_data);
VEK_EXPORT int32_t SM_layer_get_fid_range(SM_HANDLE* h, int32_t layer, int32_t n);
VEK_EXPORT int SM_layer_clear_fids(SM_HANDLE* h, int32_t layer);

VEK_EXPORT int SM_layer_touch(SM_HANDLE* h, int32_t layer);
VEK_EXPORT uint32_t SM_layer_get_time_last_modified(SM_HANDLE* h, int32_t layer);

/* The callback reports the highest raster (band) id in use in the column, or a negative code;
 * it runs with the column's mutex held. */
typedef int32_t (*SM_RASTER_CALLBACK)(void* user_data, const TQ_RASCOLINFO* column);
VEK_EXPORT int SM_raster_get_id(SM_HANDLE* h, const TQ_RASCOLINFO* column,
                                SM_RASTER_CALLBACK callback, void* user_data, int32_t* id);
VEK_EXPORT int SM_rasterband_get_id(SM_HANDLE* h, const TQ_RASCOLINFO* column,
                                    SM_RASTER_CALLBACK callback, void* user_data, int32_t* id);
VEK_EXPORT int SM_raster_return_id(SM_HANDLE* h, const TQ_RASCOLINFO* column, int32_t id);
VEK_EXPORT int SM_rasterband_return_id(SM_HANDLE* h, const TQ_RASCOLINFO* column, int32_t id);
VEK_EXPORT int SM_raster_clear_ids(SM_HANDLE* h, const TQ_RASCOLINFO* column);
VEK_EXPORT int SM_rasterband_clear_ids(SM_HANDLE* h, const TQ_RASCOLINFO* column);

VEK_EXPORT int SM_states_set_last_modified(SM_HANDLE* h, uint32_t t);
VEK_EXPORT int SM_states_get_last_modified(SM_HANDLE* h, uint32_t* t);

VEK_EXPORT SM_PINFO* SM_pinfo_find(SM_HANDLE* h, int32_t key);
VEK_EXPORT SM_PINFO* SM_pinfo_find_by_server(SM_HANDLE* h, int32_t key);
VEK_EXPORT int SM_pinfo_add(SM_HANDLE* h, int32_t pid);
VEK_EXPORT int SM_pinfo_delete(SM_HANDLE* h, int32_t pid);
VEK_EXPORT int SM_pinfo_update(SM_HANDLE* h, const SM_PINFO* record);
VEK_EXPORT int SM_pinfo_scan(SM_HANDLE* h, int32_t mode, SM_PINFO* record);

/* ---- Layer and state locks --------------------------------------------------------------
 * Locks are held by process id: every request and release made through a handle carries
 * the handle's process id. An entry of a process that SubPrograms_ProgramAlive reports as
 * ended is dropped where it stands in the way of a request or when no entry is free; only
 * the listener knows which servers ended, so only there are such entries dropped. */

/* Layer-lock kinds. */
#define SM_SHARED_LAYER 0
#define SM_UPDATE_LAYER 1
#define SM_SHARED_AREA 2
#define SM_UPDATE_AREA 3
#define SM_AUTO_AREA 4

/* State-lock kinds; 4 and 5 are the auto kinds. */
#define SM_SHARED_TREE 0
#define SM_EXCLUSIVE_TREE 1
#define SM_SHARED_STATE 2
#define SM_EXCLUSIVE_STATE 3
#define SM_AUTO_SHARED_STATE 4
#define SM_AUTO_EXCLUSIVE_STATE 5

/* Table-lock kinds. */
#define SM_SHARED_TABLE 1
#define SM_EXCLUSIVE_TABLE 2

/* Object-lock kinds. */
#define SM_SHARED_OBJECT 0
#define SM_EXCLUSIVE_OBJECT 1
#define SM_AUTO_SHARED_OBJECT 2
#define SM_AUTO_EXCLUSIVE_OBJECT 3

/* One layer-lock entry (32 bytes). Each layer's locks form a list headed by the upper half of
 * its layer word; entry 0 never holds a lock, its next field heads the free list. */
typedef struct {
  int32_t process_id; /* 0 in a free entry */
  int32_t layer_id;
  int32_t kind;
  int32_t minx, miny, maxx, maxy; /* the area, in system units */
  uint16_t next;                  /* 0 ends the list */
  uint8_t unused[2];
} SM_LAYER_LOCK;

/* One state-lock entry (12 bytes). */
typedef struct {
  int32_t process_id;
  int32_t state_id;
  int16_t next; /* -2 ends the list */
  int16_t kind;
} SM_STATE_LOCK;

/* One table-lock entry (12 bytes). */
typedef struct {
  int32_t process_id;
  int32_t registration_id;
  int16_t next; /* -2 ends the list */
  int16_t kind;
} SM_TABLE_LOCK;

/* One object-lock entry (20 bytes). A request is the same record: its first four fields name
 * the holder and the object; next and kind are not read. */
typedef struct {
  int32_t process_id;
  int32_t object_id;
  int32_t object_type;
  int32_t application_id; /* 1 user, 999 the system's own, 1001 the data-model application */
  int16_t next;           /* -2 ends the list */
  int16_t kind;
} SM_OBJECT_LOCK;

typedef int (*SM_LAYER_LOCK_FUNCTION)(void* user_data, const SM_LAYER_LOCK* entry);
typedef int (*SM_TABLE_LOCK_FUNCTION)(void* user_data, const SM_TABLE_LOCK* entry);
typedef int (*SM_OBJECT_LOCK_FUNCTION)(void* user_data, const SM_OBJECT_LOCK* entry);

/* area: minimum x, minimum y, maximum x, maximum y; null reads as an empty area at 0 for the
 * whole-layer kinds 0 and 1 and gives -66 for the area kinds. A kind outside 0 .. 4 or a
 * layer outside 1 .. the layer capacity: -66.
 * SM_lock_add: 0, -49 (conflict with a running process; the caller's own non-auto lock on
 * the layer is dropped), -50 (no free entry), -1 (mutex 1). */
VEK_EXPORT int SM_lock_add(SM_HANDLE* h, int32_t layer, int32_t kind, const int32_t* area);
VEK_EXPORT int SM_autolock_add(SM_HANDLE* h, int32_t layer, const int32_t* area);
/* 0, -48 (the caller holds no non-auto lock on the layer), -49 (the lock is kept), -1. */
VEK_EXPORT int SM_lock_modify(SM_HANDLE* h, int32_t layer, int32_t kind, const int32_t* area);
/* Removes the caller's first lock on the layer (any kind / the first "Auto Area"): 0, -48, -1. */
VEK_EXPORT int SM_lock_delete(SM_HANDLE* h, int32_t layer);
VEK_EXPORT int SM_autolock_delete(SM_HANDLE* h, int32_t layer);
/* Removes up to two locks of pid on every layer; returns the handle's own process id. */
VEK_EXPORT int32_t SM_locks_delete_user(SM_HANDLE* h, int32_t pid);
/* The first non-zero result of function over the layer's list, or 0; with take_mutex mutex 1
 * is held for the walk (-1 when it cannot be taken or released). */
VEK_EXPORT int SM_locks_find_on_layer(SM_HANDLE* h, int32_t layer, int32_t take_mutex,
                                      SM_LAYER_LOCK_FUNCTION function, void* user_data);
/* The number of entries in use; function (or, without one, a print to standard error) sees
 * each. Takes no mutex. */
VEK_EXPORT int SM_locks_display_used(SM_HANDLE* h, void (*function)(const SM_LAYER_LOCK*));
VEK_EXPORT void SM_lock_display(const SM_LAYER_LOCK* entry, FILE* stream, int32_t number,
                                int32_t with_next);

/* State locks, under mutex 6: 0, -49, -50, -1. */
VEK_EXPORT int SM_state_lock_add(SM_HANDLE* h, int32_t state, int32_t kind);
/* Removes the caller's first lock on state of an auto kind (is_auto 1) or not (0): 0, -48. */
VEK_EXPORT int SM_state_lock_delete(SM_HANDLE* h, int32_t state, int32_t is_auto);
VEK_EXPORT int SM_state_locks_delete_user(SM_HANDLE* h, int32_t pid);
/* The number of state locks in use, or -1. */
VEK_EXPORT int SM_state_locks_display_used(SM_HANDLE* h, void (*function)(const SM_STATE_LOCK*));
VEK_EXPORT void SM_state_lock_display(const SM_STATE_LOCK* entry, FILE* stream, int32_t number,
                                      int32_t with_next);

/* ---- Registration entries, table and object locks ---------------------------------------- */

/* One registration entry (540 bytes); registration id n owns entry n - 1. Texts in the
 * server's own code page. */
typedef struct {
  int32_t registration_id; /* 0 while the id is free */
  char database_name[32];
  char owner[32];
  char table_name[160];
  char rowid_column[32];
  char description[64];
  int32_t object_flags;
  uint32_t registration_date;
  char config_keyword[32];
  int32_t minimum_id;
  char imv_view_name[160];
  uint32_t time_last_modified; /* 0: the entry is not set */
  int32_t next_rowid;          /* 0: not started */
  int32_t next;                /* next set entry; -2 ends the list */
} SM_REGISTRATION;

/* The callback of SM_shared_registration_operate: it may change the record and the next row
 * id; a non-zero result is returned and nothing is stored. */
typedef int (*SM_REGISTRATION_OPERATE)(void* user_data, TQ_REGINFO* record, int32_t* next_rowid);
/* Returns the first row id to hand out, or a negative code. */
typedef int32_t (*SM_ROWID_CALLBACK)(void* user_data, const TQ_REGINFO* record);

/* Every operation taking a registration id gives -219 for one outside 1 .. the capacity, -65
 * for a null record or out-parameter and -1 when the guard or a mutex cannot be had.
 * The record's permissions come back -1 (not known): the region keeps none. */
VEK_EXPORT int SM_shared_registration_get(SM_HANDLE* h, int32_t id, TQ_REGINFO* record);
VEK_EXPORT int SM_shared_registration_set(SM_HANDLE* h, int32_t id, const TQ_REGINFO* record);
VEK_EXPORT int SM_shared_registration_clear(SM_HANDLE* h, int32_t id);
/* -219 also for an entry that is not set. */
VEK_EXPORT int SM_shared_registration_touch(SM_HANDLE* h, int32_t id);
/* The time of last change, -219, or 0 when the guard cannot be taken. */
VEK_EXPORT int32_t SM_registration_time_last_modified(SM_HANDLE* h, int32_t id);
/* 0, -219 (also for an entry that is not set), -1, or the callback's non-zero result. */
VEK_EXPORT int SM_shared_registration_operate(SM_HANDLE* h, int32_t id,
                                              SM_REGISTRATION_OPERATE callback, void* user_data);
/* 0, -219 (also not set), -114 (the row id is not maintained by the system), -1 or the
 * callback's negative result. The callback runs under the guard and mutex 4. */
VEK_EXPORT int SM_registration_get_rowid_range(SM_HANDLE* h, int32_t id, int32_t n,
                                               SM_ROWID_CALLBACK callback, void* user_data,
                                               int32_t* first, int32_t* count);
VEK_EXPORT int SM_registration_return_rowid_range(SM_HANDLE* h, int32_t id, int32_t first,
                                                  int32_t n);
/* The set entries (all of them, or those whose bit id - 1 is set) in list order: 0 with a
 * block of (count + 1) records from TQS_buffer_alloc that the caller frees with
 * TQS_buffer_free and that size, or a null list and count 0; -12, -1. */
VEK_EXPORT int SM_registration_get_list(SM_HANDLE* h, const TQS_BITMAP* bits, TQ_REGINFO** list,
                                        int32_t* count);
/* Selection by object flags: every bit of mask (all non-zero) or none of them (all 0). */
VEK_EXPORT int SM_registration_get_masked_list(SM_HANDLE* h, int32_t mask, int32_t all,
                                               TQ_REGINFO** list, int32_t* count);
/* 0, -220, -1; an empty owner matches any owner. */
VEK_EXPORT int SM_registration_find(SM_HANDLE* h, const char* database, const char* owner,
                                    const char* table, TQ_REGINFO* record);

/* Table locks, under mutex 9: 0, -49, -50, -1. */
VEK_EXPORT int SM_table_lock_add(SM_HANDLE* h, int32_t registration, int32_t kind);
VEK_EXPORT int SM_table_lock_delete(SM_HANDLE* h, int32_t registration);
VEK_EXPORT int SM_table_locks_delete_user(SM_HANDLE* h, int32_t pid);
/* The result of the last call of function over the registration's locks, or 0. */
VEK_EXPORT int SM_locks_find_on_table(SM_HANDLE* h, int32_t registration, int32_t take_mutex,
                                      SM_TABLE_LOCK_FUNCTION function, void* user_data);
VEK_EXPORT int SM_table_locks_display_used(SM_HANDLE* h, void (*function)(const SM_TABLE_LOCK*));
VEK_EXPORT void SM_table_lock_display(const SM_TABLE_LOCK* entry, FILE* stream, int32_t number,
                                      int32_t with_next);

/* Object locks, under mutex 14; the holder is the request's process id. 0, -49, -50, -1. */
VEK_EXPORT int SM_object_lock_add(SM_HANDLE* h, const SM_OBJECT_LOCK* request, int32_t kind);
/* The first entry of the request's process, object id and type whose kind is 2 (is_auto 1)
 * or not 2 (is_auto 0): 0, -48, -1. */
VEK_EXPORT int SM_object_lock_delete(SM_HANDLE* h, const SM_OBJECT_LOCK* request,
                                     int32_t is_auto);
VEK_EXPORT int SM_object_locks_delete_user(SM_HANDLE* h, int32_t pid);
/* Fields of example that are 0 match any value. */
VEK_EXPORT int SM_object_locks_find_by_example(SM_HANDLE* h, const SM_OBJECT_LOCK* example,
                                               int32_t take_mutex,
                                               SM_OBJECT_LOCK_FUNCTION function,
                                               void* user_data);
VEK_EXPORT int SM_object_locks_display_used(SM_HANDLE* h,
                                            void (*function)(const SM_OBJECT_LOCK*));
VEK_EXPORT void SM_object_lock_display(const SM_OBJECT_LOCK* entry, FILE* stream,
                                       int32_t number, int32_t with_next);

VEK_END_C

#ifdef __cplusplus
static_assert(sizeof(SM_LAYER_LOCK) == SM_LAYER_LOCK_SIZE, "layer locks are shared");
static_assert(sizeof(SM_STATE_LOCK) == SM_STATE_LOCK_SIZE, "state locks are shared");
static_assert(sizeof(SM_TABLE_LOCK) == SM_TABLE_LOCK_SIZE, "table locks are shared");
static_assert(sizeof(SM_OBJECT_LOCK) == SM_OBJECT_LOCK_SIZE, "object locks are shared");
static_assert(sizeof(SM_REGISTRATION) == SM_REGISTRATION_SIZE, "registrations are shared");
static_assert(offsetof(SM_REGISTRATION, object_flags) == 324);
static_assert(offsetof(SM_REGISTRATION, config_keyword) == 332);
static_assert(offsetof(SM_REGISTRATION, imv_view_name) == 368);
static_assert(offsetof(SM_REGISTRATION, time_last_modified) == 528);
#endif

#endif

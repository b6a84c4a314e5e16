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

#include "vek/codepage.h"
#include "vek/db_session.h"
#include "vek/tq_rasinfo.h"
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

/* 0 or -1 (also for a kind outside 1 .. 15). An abandoned mutex counts as taken. */
VEK_EXPORT int SM_mutex_lock(SM_HANDLE* handle, int32_t kind);
VEK_EXPORT int SM_mutex_unlock(SM_HANDLE* handle, int32_t kind);
VEK_EXPORT int SM_shared_mutex_lock(SM_HANDLE* handle);
VEK_EXPORT int SM_shared_mutex_unlock(SM_HANDLE* handle);

VEK_EXPORT int SM_rwguard_create(SM_HANDLE* handle);
VEK_EXPORT int SM_rwguard_open(SM_HANDLE* handle);
/* mode 2 shared, 3 exclusive: 0, -1, -66. The caller stays inside the stop-critical section
 * until SM_rwguard_unlock. */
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

VEK_END_C

#endif

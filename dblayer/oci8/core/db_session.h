// The session record behind the public DB_SESSION, the DBMS error pair and the session-level
// services of the database layer: error records, connect and disconnect, commit, rollback and
// the rollback segment, and the transaction state. A session and everything made for it are
// used by one thread at a time; nothing here is locked.
#pragma once

#include <array>
#include <cstdint>

#include "outside/oci8/oci.h"
#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_types.h"

// An Oracle error number with its text, as read from an OCI error handle. ora_code is 0 when
// the handle holds no error; a negative OCI status where no Oracle number exists.
struct DB_OCI_ERROR {
  int32_t ora_code;
  char text[512];
};

// Salted one-way digest of the administrator's upper-cased password.
struct DB_PASSWORD_DIGEST {
  std::array<unsigned char, 16> salt;
  std::array<unsigned char, 32> digest;
};

struct DB_SDA;
struct DB_REGISTRY_SCAN;
struct DB_OPEN_LOGFILE;

// The session's cache of layer records (db_layer_cache.cpp). slots is null while the session
// has no cache. Records come in blocks of five, each with its COORDREF and 1024-byte text.
struct DB_LAYER_CACHE {
  int32_t used;          // slots that have ever held a record (a high-water mark)
  TQ_LAYERINFO** slots;  // slot_capacity pointers
  int32_t slot_capacity;
  int32_t blocks;        // records allocated = 5 * blocks
  int32_t* stamps;       // one host change stamp per allocated record
};

struct DB_SESSION {
  char user_name[32];
  DB_PASSWORD_DIGEST administrator_password_digest;
  int32_t administrator;
  DB_HOST_CONFIG host_config;
  TQ_ERROR xerr;
  int32_t release_index;
  char rollback_segment[32];
  int32_t rollback_segment_set;
  OCIEnv* env;
  OCISvcCtx* svc;
  OCIError* err;
  OCIServer* srv;
  OCISession* usr;
  int32_t session_mode;
  int32_t autocommit_count;
  int32_t user_transaction;
  int32_t autocommit_interval;
  // Compress log: the open row's row id and whether one is open.
  char compress_log_rowid[19];
  int32_t compress_log_open;
  // Layer catalog: the cache, the batch define area with its six null-indicator arrays (8
  // entries each) and its two flags, the privilege statement with its bind and result buffers,
  // and the session's global privilege bits.
  DB_LAYER_CACHE layer_cache;
  void* layer_batch_area;
  int16_t* layer_batch_indicators[6];
  int32_t layer_batch_defined;
  int32_t layer_batch_has_coordref;
  DB_SDA* privilege_sda;
  char privilege_owner[33];
  char privilege_table[161];
  char privilege_rows[4][31];
  int32_t privilege_prepared;
  int32_t global_privileges;
  int32_t global_privileges_read;
  // The batch load's statement, and the layer scan's statement with its row (kept per
  // session, so two sessions of one process scan independently).
  DB_SDA* layer_batch_sda;
  DB_SDA* layer_scan_sda;
  void* layer_scan_row;
  // The 8.0 state scan's statement and buffers (db_states.cpp), made on first use.
  void* old_state_scan;
  struct DB_SDO_SESSION* sdo;  // SDO_GEOMETRY types and object, made on first use
  DB_REGISTRY_SCAN* registry_scan;  // the open TABLE_REGISTRY scan, made on first use
  void* metadata_scan;              // the open METADATA scan (layer_metadata.cpp)
  // Log files: initialised by DB_log_init until DB_log_end; the session tag, the counters of
  // temporary names and descriptors, and the open log files (newest first).
  int32_t log_initialized;
  int32_t log_session_tag;
  int32_t log_name_counter;
  int32_t log_descriptor_counter;
  DB_OPEN_LOGFILE* open_logs;
  // Versioning: the state and version scans (version_states.cpp, version_versions.cpp), made
  // on first use, and the log file of the last long state list with whether it exists.
  void* state_scan;
  void* version_scan;
  void* mark_modified;  // the prepared modified-flag statement (version_rows.cpp)
  TQ_LOGINFO state_list_log;
  int32_t state_list_log_exists;
  // Raster storage: the raster-column and band listings, made on first use.
  void* raster_column_listing;
  void* raster_band_listing;
};

// The layer cache: made at open when the host asks for slots, freed at close.
// create: 0, -12, or a geometry-library failure mapped to a product code.
int db_layer_cache_create(DB_SESSION* session, int32_t slot_count);
// One free cache record (id -1, minimum id 1) with its COORDREF and 1024-byte text; 0, -12
// or a geometry-library failure mapped to a product code. free accepts null.
int db_layer_record_new(TQ_LAYERINFO** record);
void db_layer_record_free(TQ_LAYERINFO* record);
// Frees every record with its COORDREF and text, and the slot and stamp arrays; a session
// without a cache is left unchanged.
void db_layer_cache_free(DB_SESSION* session);
// Ends the session's METADATA scan, if one is open.
void db_metadata_scan_free(DB_SESSION* session);
// Frees the layer work buffers (the batch define area and its indicator arrays) and the
// privilege statement, and sets their pointers to null.
void db_session_free_buffers(DB_SESSION* session);
// Frees the 8.0 state scan kept in the session.
void db_old_state_scan_free(DB_SESSION* session);
// Frees the state and version scans kept in the session.
void db_version_scans_free(DB_SESSION* session);
void db_version_scan_free(DB_SESSION* session);

// Errors. The readers empty the text first; a handle without an error gives code 0.
DB_OCI_ERROR db_get_oci_error(const DB_SESSION* session);
// Prints "VEK_Oracle Error: %d\n%s\n" to the debug stream; with a session, stores the pair
// in its record as -51 and empties message2.
void db_set_dbms_error(DB_SESSION* session, const DB_OCI_ERROR& error);
// Appends "(text)" to the record's message, cut to fit 511 characters. 0, -12 or -65.
int db_append_xerr_text(DB_SESSION* session, const char* addition);
void db_clear_xerr(DB_SESSION* session);
// Reads the first error record of an OCI error handle (null gives code 0).
DB_OCI_ERROR db_read_oci_error(OCIError* handle);

// Logon: the pair of the first failing step (code 0 when the logon worked).
DB_OCI_ERROR db_connect(DB_SESSION* session, const char* user, const char* password);
// Ends the session and detaches (failures printed, not reported), then frees the handles.
void db_disconnect(DB_SESSION* session);

// Transactions: OCI statuses (0 success). Each end re-issues the rollback segment in force.
int db_oci_commit(DB_SESSION* session);
int db_oci_rollback(DB_SESSION* session);
int db_commit(DB_SESSION* session);
int db_rollback(DB_SESSION* session);
// Savepoints inside the session's transaction (name: a plain identifier). A rollback to a
// savepoint undoes only what followed it and leaves the transaction open; neither notifies
// the host. 0, -66 for a name that is not a plain identifier, or the Oracle number (the
// session's record holds the error).
int db_savepoint(DB_SESSION* session, const char* name);
int db_rollback_to_savepoint(DB_SESSION* session, const char* name);
// Rolls back; when that worked, calls the host's rollback_callback. The rollback's status.
int db_rollback_notify(DB_SESSION* session);
// With on set: stores name (at most 31 characters), commits, issues the segment; 0, the
// commit's status, or the Oracle number of the SET TRANSACTION. With on clear: none in force.
int db_set_rollback_segment(DB_SESSION* session, const char* name, int on);
// Issues the segment in force: 0 (also with none in force), -68 (the transaction has begun),
// or an Oracle number. Success leaves the error record as it was.
int db_use_rollback_segment(DB_SESSION* session);

// 1 (and restarts the count) when an interval above 0 is reached, else 0.
int db_trans_autocommit_due(DB_SESSION* session);
int db_trans_user_active(const DB_SESSION* session);

// Upper-cases an identifier in place through the session's code page (at most capacity bytes).
void db_upper_identifier(const DB_SESSION* session, char* identifier, int32_t capacity);
// Reads the Oracle release into the session's release index (1 to 10). 0 or a product code.
int db_get_dbms_release(DB_SESSION* session);
// The release index (1 to 10) of a release text, 0 for a release that is not supported.
int32_t db_release_index(const char* version);

namespace vek::db {

// The logon's attempts while the database starts or stops (Oracle 1033 or 1034), each failed
// one followed by a wait of kConnectWaitMs: a logon that never gets through takes
// kConnectRetryTotalMs of waiting before it gives up.
inline constexpr int kConnectAttempts = 25;
inline constexpr int kConnectWaitMs = 3000;
inline constexpr int kConnectRetryTotalMs = kConnectAttempts * kConnectWaitMs;

// The wait between connect attempts; tests replace it. Returns the previous one.
using ConnectWait = void (*)(int milliseconds);
ConnectWait set_connect_wait(ConnectWait wait);

// Fixed text fields of the layer's records: copies text (cut to capacity - 1 bytes) with its
// terminator; null is the empty text (vek::tqs::store_text, cutting).
void store(char* field, std::size_t capacity, const char* value);

}  // namespace vek::db

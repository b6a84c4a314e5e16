/* The instance schema: the stored packages, the system tables and their storage clauses, the
 * DBTUNE table and its import and export, the VERSION row, the state and version tables, the
 * compress log, LONG RAW and BLOB conversion and the instance statistics.
 *
 * Every function takes the caller's DB_SESSION and is used by the thread that uses that
 * session. The creating and upgrading operations are meant for the administrator session
 * (user VEK): the pass, the package load and the compress log refuse any other user with -88
 * before they run a statement. */
#ifndef VEK_DB_INSTANCE_H
#define VEK_DB_INSTANCE_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/dbtune.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_bitmap.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* The DATA_DICTIONARY keyword's clauses for the system tables. hit_count is at least 100 when
 * the keyword itself was found, else 0 (and every clause empty): a creator then uses its
 * built-in storage text, as it does for any clause that is empty. */
typedef struct {
  int16_t hit_count;
  char B_STORAGE[2048];
  char B_INDEX_USER[2048];
  char B_INDEX_ROWID[2048];
  char STATES_TABLE[2048];
  char STATES_INDEX[2048];
  char STATE_LINEAGES_TABLE[2048];
  char VERSIONS_TABLE[2048];
  char VERSIONS_INDEX[2048];
  char MVTABLES_MODIFIED_TABLE[2048];
  char MVTABLES_MODIFIED_INDEX[2048];
} DBTUNE_SYSTAB_CONFIG;

/* The release this library writes into a new VERSION table and the range it accepts. */
#define VEK_RELEASE_TEXT "8.1.1"
#define VEK_RELEASE_NUMBER 81100
#define VEK_RELEASE_LOWEST 81000
#define VEK_RELEASE_HIGHEST 81999

/* ---- Stored packages ---------------------------------------------------------------------
 * The check reads the release of every package and must run before the load in the same
 * process: 0 none outdated, -1 at least one outdated (a missing package counts as release 0).
 * The load reloads the outdated ones from VEKHOME/lib, grants them and recompiles those that
 * depend on a reloaded one: 0, -79 (a source file missing or unreadable; an installed package
 * is then left in place), -51, -12, -88 (wrong release after the load, or not user VEK),
 * -287 (VEKHOME not set). Messages go to standard error. */
VEK_EXPORT int DB_instance_stored_procedures_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_stored_procedures_create(DB_SESSION* session);

/* ---- System tables -----------------------------------------------------------------------
 * The whole pass: the VERSION row, then every system table tested (and brought up to date) or
 * created with the storage record's clauses. Lines on standard error for what it creates or
 * what fails; nothing when all is present. 0, -88 (not user VEK, or an incompatible release),
 * -1 (a failed create or an unknown layout), or the failing step's code. */
VEK_EXPORT int DB_instance_system_tables_create(DB_SESSION* session,
                                                const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_system_tables_exists(void);
/* Tests: 0 present (after any upgrade they perform), -37 missing (-78 for LAYERS). */
VEK_EXPORT int DB_instance_spatial_ref_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_geocol_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_layers_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_metadata_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_rascol_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_registry_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_veklocators_table_exists(DB_SESSION* session);
/* Creates: the CREATE TABLE, then its GRANT SELECT to PUBLIC; the first failure's code. */
VEK_EXPORT int DB_instance_spatial_ref_table_create(DB_SESSION* session,
                                                    const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_geocol_table_create(DB_SESSION* session,
                                               const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_layers_table_create(DB_SESSION* session,
                                               const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_metadata_table_create(DB_SESSION* session,
                                                 const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_rascol_table_create(DB_SESSION* session,
                                               const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_registry_table_create(DB_SESSION* session,
                                                 const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_veklocators_table_create(DB_SESSION* session,
                                                    const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_layers_table_upgrade(void);
/* Highest ids (0 for an empty table): 0, -37 missing table, -51. */
VEK_EXPORT int DB_instance_get_max_metadata_id(DB_SESSION* session, int32_t* id);
VEK_EXPORT int DB_instance_get_max_locator_id(DB_SESSION* session, int32_t* id);

/* ---- System-table storage ----------------------------------------------------------------
 * Fills storage with keyword's clauses, from the DBTUNE table when it exists, else from the
 * first block of that keyword in VEKHOME/etc/<file_name>. 0 (also when the keyword is absent:
 * hit_count 0), or the reader's code (-287 no VEKHOME or unreadable file) with the record all
 * zero. */
VEK_EXPORT int DB_read_system_tab_storage_config(DB_SESSION* session, const char* keyword,
                                                 const char* file_name,
                                                 DBTUNE_SYSTAB_CONFIG* storage);

/* ---- DBTUNE table, process information, compress log --------------------------------------
 * Presence tests: 0 exists, -37 missing, another code on other failures. */
VEK_EXPORT int DB_instance_dbtune_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_has_dbs_tables(DB_SESSION* session);
/* Creates and grants VEK.DBTUNE (file_name is not used): 0, -51, or the GRANT's code. */
VEK_EXPORT int DB_instance_dbtune_table_create(DB_SESSION* session, const char* file_name,
                                               const DBTUNE_SYSTAB_CONFIG* storage);
/* Empties (or creates) the DBTUNE table and loads the dbtune file into it; after a failed row
 * write failed_row holds that row. failed_row must be given (-65). */
VEK_EXPORT int DB_instance_import_dbtune(DB_SESSION* session, const char* file_name,
                                         DBTUNE_FAILED_ROW* failed_row);
VEK_EXPORT int DB_instance_load_dbtune_table(DB_SESSION* session, const char* file_name,
                                             DBTUNE_FAILED_ROW* failed_row, int existed);
VEK_EXPORT int DB_instance_export_dbtune(DB_SESSION* session, const char* file_name);
/* Opens the session's compress-log row (direct non-zero: a direct connection). */
VEK_EXPORT int DB_instance_compress_log_start(DB_SESSION* session, int direct);
/* Closes it with status (at most 20 characters): 0, -14 no row open, or the update's code.
 * The session's error record is left as it was before the call. */
VEK_EXPORT int DB_instance_compress_log_finish(DB_SESSION* session, const char* status);
/* Statistics of one table (its name checked as an identifier, -66) or of the built-in list
 * (null: always 0). 0, -37, -25, -51. */
VEK_EXPORT int DB_instance_update_system_table_stats(DB_SESSION* session, const char* table);

/* ---- VERSION table ------------------------------------------------------------------------ */
/* 0, -89 the table exists, -51. */
VEK_EXPORT int DB_instance_release_table_create(DB_SESSION* session, const RELEASE* release,
                                                const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_release_table_drop(DB_SESSION* session);
/* 0; -88 no VERSION table; 1403 (positive) no row; -51. */
VEK_EXPORT int DB_instance_get_release(DB_SESSION* session, RELEASE* release);
/* Rewrites the row of old_release without committing. 0 (also when no row matches), -88, -51. */
VEK_EXPORT int DB_instance_update_release(DB_SESSION* session, int32_t old_release,
                                          const RELEASE* release);

/* ---- State and version tables ------------------------------------------------------------ */
VEK_EXPORT int DB_instance_states_table_create(DB_SESSION* session,
                                               const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_versions_table_create(DB_SESSION* session,
                                                 const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_modified_table_create(DB_SESSION* session,
                                                 const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_lineages_table_create(DB_SESSION* session,
                                                 const DBTUNE_SYSTAB_CONFIG* storage);
VEK_EXPORT int DB_instance_states_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_versions_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_modified_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_lineages_table_exists(DB_SESSION* session);
VEK_EXPORT int DB_instance_modified_table_upgrade(DB_SESSION* session);
VEK_EXPORT int DB_instance_get_max_state_id(DB_SESSION* session, int32_t* id);
VEK_EXPORT int DB_instance_get_max_version_id(DB_SESSION* session, int32_t* id);

/* One STATES row (the record's id and owner, now as creation time, closing time now or NULL
 * when the record's is 0, parent 0), committed. 0, -69, -51 or the prepare's code. */
VEK_EXPORT int DB_states_def_insert(DB_SESSION* session, const TQ_STATEINFO* state);
/* One VERSIONS row; the name used goes into name_out (64 bytes, may be null). unique_name must
 * be 0 here: a duplicate name is a DBMS failure. */
VEK_EXPORT int DB_versions_def_insert(DB_SESSION* session, const TQ_VERSIONINFO* version,
                                      int unique_name, char* name_out);

/* ---- Tables -------------------------------------------------------------------------------
 * Drops a table (qualified or not, at most 160 characters): 0, -22, -37, -25, -51; -66 for a
 * name that is not one plain or owner-qualified identifier (nothing is sent). */
VEK_EXPORT int DB_table_drop(DB_SESSION* session, const char* table);

/* ---- LONG RAW and BLOB conversion ---------------------------------------------------------
 * direction 1: LONG RAW to BLOB. Any other direction asks for BLOB to LONG RAW, which this
 * library cannot copy and refuses with -1008 before any statement. */
VEK_EXPORT int DB_convert_binary_layer(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                       int direction, int32_t* target_kind,
                                       TQ_REGINFO registration, int* attributes_converted,
                                       int* features_converted);
VEK_EXPORT int DB_convert_binary_table(DB_SESSION* session, void* unused, int direction,
                                       TQ_REGINFO registration);
/* Recreates the indexes of a layer's feature table. */
VEK_EXPORT int DB_layer_enable_feat_indices(DB_SESSION* session, int32_t layer_id);

/* ---- Instance statistics ------------------------------------------------------------------
 * Counts and number sets; 0, the prepare's code, -51, -12. The sets are made with
 * TQS_Bitmap_Create and released by the caller with TQS_Bitmap_Destroy; none on failure. */
VEK_EXPORT int DB_instance_get_layer_count(DB_SESSION* session, int32_t* count);
VEK_EXPORT int DB_instance_get_layer_number_bitmap(DB_SESSION* session, int32_t bits,
                                                   TQS_BITMAP** set);
VEK_EXPORT int DB_instance_get_rascol_number_bitmap(DB_SESSION* session, int32_t bits,
                                                    TQS_BITMAP** set);
/* where is the client's condition (an optional leading "where"); it must be one balanced
 * expression: -66 for a statement separator or comment outside literals, or unbalanced
 * parentheses or quotes. */
VEK_EXPORT int DB_instance_get_metadata_count(DB_SESSION* session, const char* where,
                                              int32_t* count);
VEK_EXPORT int DB_instance_get_metadata_count_by_table(DB_SESSION* session,
                                                       const char* object_name,
                                                       int32_t* count);
VEK_EXPORT int DB_instance_get_rascol_count(DB_SESSION* session, int32_t* count);
VEK_EXPORT int DB_instance_get_state_count(DB_SESSION* session, int32_t* count);

VEK_END_C

#endif

/* The table registry: the scan of TABLE_REGISTRY, the writers of its rows through the stored
 * registry package, and the services the host calls on registered tables.
 *
 * Every function takes the caller's session first, clears its error record and is used by the
 * thread that uses that session; -65 for a null session or a null required argument. DBMS
 * failures give -51 with the Oracle error in the session's record. Nothing here commits
 * except DB_registry_load_from_layers. */
#ifndef VEK_DB_REGISTRY_H
#define VEK_DB_REGISTRY_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* restart non-zero (re)starts the scan in registration-id order and gives the first row,
 * 0 the next. 0; -4 after the last row (the scan is closed); -14 no scan open; -12; -51 (the
 * scan is closed). */
VEK_EXPORT int DB_registration_scan(DB_SESSION* session, int32_t restart, TQ_REGINFO* reginfo);
/* Fills the permissions of every record holding -1 with the session user's privilege bits.
 * 0, or -51 (the walk stops). */
VEK_EXPORT int DB_registration_list_get_permissions(DB_SESSION* session, TQ_REGINFO* list,
                                                    int32_t count);
/* The largest row id in use, of the business table and, when multiversioned, of its adds
 * table below 2136997887; 0 for empty tables. 0, -66 for names that are not identifiers, -51. */
VEK_EXPORT int DB_registered_table_get_max_rowid(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                 uint32_t* max_rowid);
/* 0 when the table (and a user-maintained row-id column) can be selected; -37, -38, -25, -51. */
VEK_EXPORT int DB_registration_verify_table(DB_SESSION* session, const TQ_REGINFO* reginfo);
/* One registration per LAYERS row (truncate_first: empty TABLE_REGISTRY first), committed;
 * *count is the layer count. */
VEK_EXPORT int DB_registry_load_from_layers(DB_SESSION* session, int32_t truncate_first,
                                            int32_t* count);
/* Empties the adds and deletes tables (and the equivalence table while VEKEQUIVS is set);
 * every truncate runs; the first failure's code. */
VEK_EXPORT int DB_registered_table_truncate(DB_SESSION* session, const TQ_REGINFO* reginfo);
/* Names (without owner) of the existing tables that belong to the registration, in a new
 * malloc'd array of malloc'd strings (free each, then the array; null when there is none).
 * 0; -12; a raster column lookup's failure. */
VEK_EXPORT int DB_registration_get_dependent_tables(DB_SESSION* session,
                                                    const TQ_REGINFO* reginfo,
                                                    const char* table_name, char*** names,
                                                    int32_t* count);

/* The column that names each row of the registered table (32 characters): the row-id column
 * when the system maintains it; a user-maintained row-id column of an integer type (or a
 * 38-digit number); the layer's spatial column; the raster column. 0; -186 none of them;
 * the describe's or lookup's failure. */
VEK_EXPORT int DB_registered_table_get_row_query_column(DB_SESSION* session,
                                                        const TQ_REGINFO* reginfo, char* column);
/* Adds the registration's row-id column as INTEGER (or adopts the existing integer column),
 * numbers the rows from minimum_id inside the database when the column has no usable ids
 * (the numbering commits after each range of rows), makes it NOT NULL and gives it the unique
 * index R<n>_vek_rowid_uk. 0; -87; -53 a column of another type, the layer's spatial column or
 * a raster column; -63 the index name is taken; -66; -51. */
VEK_EXPORT int DB_registered_table_add_rowid_column(DB_SESSION* session,
                                                    const TQ_REGINFO* reginfo);

/* Writers through the registry package. 0; -51 for a failed execute; a product code the
 * package raised (-1 to -998, DBMS code 0); -51 with the package's Oracle number as the DBMS
 * code; the record's first message names the procedure, its second the package's text. */
VEK_EXPORT int DB_sp_registry_def_insert(DB_SESSION* session, const TQ_REGINFO* reginfo);
VEK_EXPORT int DB_sp_registry_def_update(DB_SESSION* session, const TQ_REGINFO* reginfo);
VEK_EXPORT int DB_sp_registry_def_delete(DB_SESSION* session, int32_t registration_id);
VEK_EXPORT int DB_sp_registry_def_change_table_name(DB_SESSION* session,
                                                    int32_t registration_id,
                                                    const char* new_table_name);

VEK_END_C

#endif

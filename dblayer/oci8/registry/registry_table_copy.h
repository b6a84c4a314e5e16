// Copying what a business table carries onto another table, join views, and optimizer
// statistics. Table names are owner.table or table; names that reach SQL as identifiers must
// be identifiers (a view's select column may end in "*"), else -66 before any statement.
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"

extern "C" {
// CREATE VIEW over the construct's tables (each qualified with its owner, the current user by
// default), with the view's column names when given. The first layer spatial column and the
// raster column among the select columns go out by their names in the view. 0; -37; -38;
// -238 the view exists; -133 two layers; -247 two raster columns; -66; -51.
VEK_EXPORT int DB_table_create_view(DB_SESSION* session, const char* view,
                                    int32_t view_column_count, int32_t select_column_count,
                                    char** view_columns, char** select_columns,
                                    const TQ_SQL_CONSTRUCT* construct, int32_t* layer_id,
                                    char* spatial_column, int32_t* raster_column_id,
                                    char* raster_column);
// ANALYZE of the table and the tables of the set (2 adds, 4 deletes, 8 equivalence, 16 the
// layer's feature and index tables, 32 the table, 64 the raster column's band and block
// tables; 126 every one, missing ones accepted), or of their indexes (index "ALL"), or of
// one index of the one table the set names. mode_text "COMPUTE" or "ESTIMATE" (any case).
// 0; -65; -66; -64; -178 a set with 2, 4 or 8 for a table that is not multiversioned; -37;
// -25; -51.
VEK_EXPORT int DB_table_update_dbms_stats(DB_SESSION* session, const char* table,
                                          const char* index, const char* mode_text, int32_t set);
}

// The source's indexes (of the session user) as non-unique twins on destination (names from
// db_adds_index_name), except the skipped ones. Unless allow_unique is set, a unique index
// that is neither skipped nor among unique_names gives -195 before any index is made. An
// index name in use is reported on standard error and skipped. 0; -195; -12; -51; the
// creations' codes.
int db_table_copy_indexes(DB_SESSION* session, const TQ_REGINFO* registration,
                          const char* source, const char* destination,
                          const char* const* skip_names, int32_t skip_count, int32_t allow_unique,
                          const char* const* unique_names, int32_t unique_count,
                          const char* keyword, int32_t kind, int32_t release_index);
// The source's column defaults (not the text NULL; long ones read whole) set on destination.
int db_table_copy_defaults(DB_SESSION* session, const char* source, const char* destination);
// The source's enabled CHECK constraints added to destination, except the NOT NULL tests of
// single columns. 0 or -51.
int db_table_copy_checks(DB_SESSION* session, const char* source, const char* destination);
// CREATE INDEX for the shape index of an adds table with the keyword's A_INDEX_SHAPE text.
// 0; -87; -37; -38; -63; -51.
int S_create_adds_tab_shape_index(DB_SESSION* session, const char* table, const char* index,
                                  const char* columns, const char* keyword);
// One ANALYZE TABLE (table set) or ANALYZE INDEX of name under default_owner with the mode
// text. 0; -37; -64 (1418); -25; -66; -51.
int db_table_analyze(DB_SESSION* session, int32_t table, const char* default_owner,
                     const char* name, const char* mode);
// The SDO_GEOMETRY domain index on table's column from a parameter text (none: the keyword's).
// 0 or -51.
int db_sqltype_create_index_by_param(DB_SESSION* session, const char* table,
                                     const char* index_name, const char* column,
                                     const char* parameters, const char* keyword);

/* Column definitions of named columns of a table, as clients see them. */
#ifndef VEK_DB_COLDEFS_H
#define VEK_DB_COLDEFS_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/db_stream.h"
#include "vek/tq_column_def.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Describes "SELECT <columns> FROM <table>" and returns one malloc'd definition per column
 * in *definitions (the caller frees it with free()). With registration, its row-id column
 * gets TQ_ROWID_VEK or TQ_ROWID_USER and every other column TQ_ROWID_NONE; with stream and a
 * layer or raster registration, the stream layer's spatial column becomes TQ_SHAPE and its
 * raster column TQ_RASTER. With layers, *layers is a new malloc'd array of one pointer per
 * column (the stream's layer for shape columns, else null), freed by the caller. stream and
 * registration may be null. Each column name must be an identifier (a letter, then letters,
 * digits and '_', at most 32 characters) and the table such identifiers joined by dots, else
 * -66 before any statement. 0; -65; -66; -12; -37; -38; -55; -112; -51 (the DBMS error in the
 * stream's record when a stream is given, else the session's). */
VEK_EXPORT int DB_table_get_column_defs(DB_SESSION* session, DB_STREAM* stream,
                                        const char* table, const TQ_REGINFO* registration,
                                        int16_t column_count, char** column_names,
                                        TQ_COLUMN_DEF** definitions, TQ_LAYERINFO*** layers);

VEK_END_C

#endif

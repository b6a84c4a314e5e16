// A stream query: its set-up (the layer, rights, I/O mode, log file and row-lock checks, the
// build, prepare and describe of the SELECT), the two constraint setters, and the statement
// builder with the texts it keeps in the stream for execution and fetch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_query.h"
#include "vek/tq_filter.h"
#include "vek/tq_wire_records.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/sql_string.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_types.h"

struct DB_STREAM;
struct DB_MV_QUERY_SPEC;
#include "vek/tq_layerinfo.h"

enum { DB_LONG_RAW_NAME_SIZE = 260 };

// One LONG RAW column of the select list, read by row id through the blob statement.
struct DB_LONG_RAW_COLUMN {
  char name[DB_LONG_RAW_NAME_SIZE];
  int32_t nullable;
  int32_t position;
};

// The query part of a stream: built texts, flags, statements and the spatial constraint.
// Texts are growable SQL_STRINGs, freed when the stream closes.
struct DB_STREAM_QUERY {
  int32_t query_stream;          // 1 once a query set-up ran on the stream
  char feature_table[DB_NAME_SIZE];
  int32_t storage_kind;          // of the stream's layer, 0 until read
  int32_t sdo_column_shape;      // the select list holds an SDO_GEOMETRY column shape
  int32_t shape_through_star;
  int32_t feature_table_in_from;
  int32_t outer_join;            // the statement was rebuilt with the feature-table join
  int32_t bind_state_id;         // the statement has ":state_id1"
  int32_t envelope_columns;      // envelope columns ahead of the feature columns (0 or 4)
  int32_t describe_statement;    // column descriptions come from describe_sda
  int32_t state_id_column_appended;
  int32_t id_column_appended;
  int32_t rowid_column_appended;
  int32_t rowid_column;          // select-list position of the row-id column, -1 none
  int32_t anno_columns_appended;
  int32_t column_count;          // the caller's columns of the described statement
  int32_t client_where;          // the where clause (with the shape-type filter) is not blank
  SQL_STRING select;             // "select " and the columns
  SQL_STRING select_features;    // with the feature-table columns (method 2)
  SQL_STRING from;
  SQL_STRING from_before_join;
  SQL_STRING plain_from;         // versioned queries: the plain owner-qualified tables
  SQL_STRING where;
  SQL_STRING where_join;         // method 2: WHERE with the join
  SQL_STRING xfid_join;          // SDO_GEOMETRY feature tables: the X_FID join clause
  SQL_STRING whole;
  SQL_STRING blob_sql;           // LONG RAW columns by row id
  SQL_STRING long_raw_list;
  SQL_STRING fidlist_sql;
  int32_t has_long_raw;
  int32_t union_rowid;
  int32_t long_raw_count;
  DB_LONG_RAW_COLUMN* long_raw;
  DB_SDA stmt;                   // the query statement
  DB_SDA describe_sda;
  DB_SDA blob_sda;
  int32_t has_lob;
  DB_LOB_BIND* lob_binds;        // one per caller column when some column is a LOB
  int32_t* lob_types;            // 112 CLOB, 113 BLOB, else 0
  int32_t lob_column_count;
  ENVELOPE envelope;             // search envelope in system units; empty INT_MAX, INT_MAX, 0, 0
  int32_t filter_value;          // kept with the filters, read by nothing
  int32_t raster_column_offset;
  int32_t raster_row_offset;
  int32_t sdo_ordinate_count;    // NORMALIZED layers: from the layer's SDOLAYER row
  int32_t sdo_layer_loaded;
};

// Presets of a new or closed stream's query part (contexts on the stream's session).
void db_stream_query_init(DB_STREAM* stream);
// Frees the texts, statements and arrays of the query part and presets it again.
void db_stream_query_release(DB_STREAM* stream);
// Frees the built texts (and the LONG RAW statement and columns) of a failed set-up.
void db_stream_query_free_texts(DB_STREAM* stream);

// Checks a client's query description before anything of it reaches SQL: the where clause
// and by-clause are one balanced expression each, every column is "*", [owner.]table.*,
// [[owner.]table.]column or TQ_ROW_ID made of identifiers. 0 or -66.
int db_query_check_description(const TQ_QUERYINFO* info);

// The stream's layer for its filters (-24 another layer or a table outside the query, -77
// load-only, -17 filters without a layer, lookup codes), and the membership of a layer in
// the query's tables (0, -24, -77).
int S_set_filter_layer(DB_STREAM* stream, int32_t count, const TQ_FILTER* filters);
int db_stream_layer_in_tables(DB_STREAM* stream, const TQ_LAYERINFO* layer);

// The builder (search_query_builder.cpp).
int S_build_query_sql(DB_STREAM* stream, DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* logfile,
                      const char** text, int32_t* shape_selected, const TQ_LAYERINFO* given,
                      int32_t* bind_state_count);
int S_join_feature_table(DB_STREAM* stream, DB_MV_QUERY_SPEC* spec, int32_t table_count);
// The FROM item of versioned query table t: its multiversion text under the spec, the lineage
// of the layer's table (or of a query's only table) bound as ":state_id1" (counted into
// *bind_state_count); with sdo_window_column, the text of an Oracle Spatial window search of
// that object column (db_sql_gen_mv_sdo_window_query). 0 or the generator's failure.
int db_stream_versioned_table_text(DB_STREAM* stream, DB_MV_QUERY_SPEC* spec,
                                   const TQ_LAYERINFO* layer, int32_t t, std::string* text,
                                   int32_t* bind_state_count,
                                   const char* sdo_window_column = nullptr);

int S_split_long_raw_columns(DB_STREAM* stream, int32_t column_count, char** columns,
                             int32_t described_count, const DB_COLUMN_DESC* descriptions,
                             DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* logfile,
                             int32_t* shape_selected);

// The id-list statement of a search's attribute rows, and the forms the execute derives from
// the set-up's texts (search_query_forms.cpp): the shape column added for filters or a log,
// the log's row-id column, and the statement without the feature-table join.
int S_prepare_fidlist_query(DB_STREAM* stream, int32_t batch_count);
int S_add_shape_column(DB_STREAM* stream);
int S_add_log_rowid_column(DB_STREAM* stream, const TQ_LOGINFO* logfile);
int S_drop_feature_join(DB_STREAM* stream);
// The columns a name holding "*" stands for: " q.c" per described column for a qualified
// "q.*", each column name for a bare "*". 0, -12.
int S_expand_star_column(DB_SESSION* session, const char* column, const TQ_SQL_CONSTRUCT* construct,
                         int32_t* count, std::vector<std::string>* names);

// The versioned alias rewrite of a where clause: every identifier token outside literals
// that begins with one of prefixes[i] has that prefix replaced by replacements[i] and ".".
// Prefixes are upper-case and end with ".".
std::string db_rewrite_prefixes(std::string_view where, const std::vector<std::string>& prefixes,
                                const std::vector<std::string>& replacements);

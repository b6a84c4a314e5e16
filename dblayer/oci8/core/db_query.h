// Records and helpers that the query and edit paths of streams share: the LOB bind record of
// array inserts and updates, a stream's column types, the stream's copy of a query
// description, the choice of a stream's query method and the rewriting of a literal IN list
// into bind variables. What the records are filled with belongs to the stream operations.
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_sda.h"
#include "vek/tq_column_def.h"
#include "vek/tq_wire_records.h"

struct DB_STREAM;

enum {
  DB_ROWID_TEXT_SIZE = 19,      // an 18-character row id and its terminator
  DB_FETCHED_ROWIDS_SIZE = 2000 // 100 row ids of 18 characters a fetch, and room to spare
};

// One per BLOB or CLOB column of an insert or update stream: the locators of the rows just
// written, selected by row id for update, and the row ids of an update by where clause.
struct DB_LOB_BIND {
  DB_SDA locator_sda;            // SELECT of the locators by row id, FOR UPDATE
  DB_SDA rowid_sda;              // SELECT of the row ids an update by where clause touches
  OCILobLocator** locators;      // row_count locators
  int32_t row_count;
  char** rowid_texts;            // row_count buffers of DB_ROWID_TEXT_SIZE bytes
  char fetched_rowids[DB_FETCHED_ROWIDS_SIZE];
  int32_t prepared;              // the locator select is prepared for row_count rows
  int32_t* fids;                 // first column of the locator select of feature tables
  int16_t* fid_indicators;
  int16_t* locator_indicators;
  int16_t* rowid_indicators;
  int32_t prepared_rows;
  char* rowid_cursor;            // next row id in fetched_rowids
  int32_t rowid_sda_in_use;      // rowid_sda is freed with the record's owner
};

// The Oracle types of the columns of an insert or update stream.
struct DB_COLUMN_DBMS_TYPES {
  int32_t described;
  int32_t* dbms_types;           // one Oracle type per column (24, 112, 113, ...)
  DB_LOB_BIND* lob_binds;        // one per column when some column is a BLOB or CLOB
  int32_t lob_column_count;
  int32_t* column_values;        // per-column words of the attribute fetch set-up
  int32_t column_count;
};

// Stream query methods.
enum {
  DB_QUERY_ATTRIBUTES_WITH_SHAPES = 2,
  DB_QUERY_SEARCH_SHAPES = 3,
  DB_QUERY_SEARCH_WITH_ATTRIBUTES = 4,
  DB_QUERY_PLAIN = 5,
  DB_QUERY_POINT_SEARCH = 6,
  DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES = 7
};

// LOB bind records. init clears the record and sets its locator context up for session;
// alloc makes row-id texts and locators for rows (0, -12, or the locator allocation's
// status); free releases what alloc and the stream made (the locators' free status, 0 when
// there were none) and touches neither context.
void db_lob_bind_init(DB_SESSION* session, DB_LOB_BIND* bind);
int db_lob_bind_alloc(DB_SESSION* session, DB_LOB_BIND* bind, int32_t rows);
int db_lob_bind_free(DB_LOB_BIND* bind, int32_t locator_count);

void db_column_dbms_types_clear(DB_COLUMN_DBMS_TYPES* types);
// Frees the LOB binds of the BLOB and CLOB columns (with their row-id contexts in use), the
// arrays, and clears the record. Repeatable.
void db_column_dbms_types_free(DB_COLUMN_DBMS_TYPES* types);

// Describes owner.table and records its LONG RAW, BLOB and CLOB columns among the given
// TQ_BLOB definitions; makes one LOB bind per given column when the table has a BLOB or CLOB.
// 0, -12, or the raw OCI status of the describe.
int db_describe_lob_columns(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types, const char* owner,
                            const char* table, const TQ_COLUMN_DEF* columns,
                            int32_t column_count);

// The stream's own copy of a query description, freed when the stream closes. 0; -259 for a
// null description; -66 without tables or columns; -12.
int db_stream_set_queryinfo(DB_STREAM* stream, const TQ_QUERYINFO* info);
void db_queryinfo_free(TQ_QUERYINFO* copy);
// The texts of the copy: where clause, log-file name and by-clause (upper-cased outside its
// literals), the further strings and the shape-type word. 0, -12, or the array allocation's.
int db_queryinfo_copy_texts(TQ_QUERYINFO* copy, const TQ_QUERYINFO* info);

// Sets and returns the stream's query method (DB_QUERY_*).
int32_t db_stream_choose_query_method(DB_STREAM* stream);
// The point-layer step of the choice.
void db_stream_grid_query_method(DB_STREAM* stream, int32_t* method);

// Bind lists: ids with names ":s1", ":s2", ... in 10-byte buffers.
// 0; -1 for a null text or an id beyond 32 bits (nothing handed out); -12 (what was made
// stays for db_free_bind_list).
int db_parse_id_list(const char* text, int32_t* count, int32_t** ids, char*** names);
// Rewrites the first literal list "<column> IN (" of sql (outside string literals) into bind
// variables: 0 with *new_sql null when there is none or an id does not fit 32 bits; the
// caller frees *new_sql with free() and the list with db_free_bind_list. 0, -12, -66 for a column of more than 58 characters.
int db_bind_in_list(const char* sql, const char* column, int32_t* count, int32_t** ids,
                    char*** names, char** new_sql);
void db_free_bind_list(int32_t** ids, char** names, int32_t count);

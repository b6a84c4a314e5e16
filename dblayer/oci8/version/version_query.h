// The state query a host attaches to a stream and the SQL through which every versioned table
// of a query is read: one state's rows, the live adds rows of a lineage, no rows, or the rows
// in which two states differ; the length and union tests the stream query sizes and shapes its
// statement with, and the where-text helpers. The host owns the records; the generators read
// them and keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dblayer/oci8/core/sql_string.h"
#include "vek/db_version.h"
#include "vek/tqs_loginfo.h"

struct DB_SESSION;

// One table of a state query.
struct DB_MV_TABLE_ENTRY {
  char table_name[226];          // as the query names it
  int32_t registration_id;       // 0: not versioned, read directly
  char rowid_column[32];
  char** columns;                // targets begin with the column name
  int16_t column_count;
  int32_t union_rowid;
  char alias[32];
};

struct DB_MV_QUERY_SPEC {
  int32_t kind;                  // 0 not versioned; 1 direct join; 2 to 11 generated
  int32_t source_state_id;
  int32_t difference_state_id;
  int32_t words[2];              // the host's, never read
  char* source_lineage;          // {L1}
  char* difference_lineage;      // {L2}
  char* source_sub_lineage;      // {S1}, null when the source side has no states of its own
  char* difference_sub_lineage;  // {S2}, likewise for the difference side
  int32_t current_table;
  DB_MV_TABLE_ENTRY* entries;    // one per table of the query, in its order
  int32_t entry_count;
  TQ_LOGINFO* logfile;
  int32_t bind_state_id;         // the lineage texts use ":state_id1"
};

// A restriction to the rows of a layer whose grid cells and envelopes meet a search box.
struct DB_MV_SPATIAL_FILTER {
  int32_t layer_id;
  char text[160];                // the host's, never read
  char spatial_column[32];
  int32_t gx_min, gy_min, gx_max, gy_max;
  int32_t min_x, min_y, max_x, max_y;
};

// 1 when text is null or only blanks, tabs and newlines.
int db_sql_is_blank(const char* text);

// Appends the text of entry index of the spec (a parenthesised sub-select and the entry's
// alias) to text, laid out with text's pretty flag; filter is a DB_MV_SPATIAL_FILTER or null.
// 0; -66 for a kind outside 2 to 11 or an index outside the entries (nothing appended); -65
// when a lineage text the template needs is null; -250 or -12 from the first append that
// failed (the text so far stays); a failing describe of the table's columns.
int db_sql_gen_mv_query(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec, const void* filter,
                        const char* table, const char* owner, int32_t index, SQL_STRING* text);
// The same into a text of the caller's choice: capacity 0 or less makes a new text in *text
// (malloc'd, handed back also after a failure; the caller frees it); a capacity above 0 uses
// the caller's buffer *text of that size, emptied first, which takes capacity - 2 characters;
// 2147483647 promises room without a length test. "VEKPRETTYSQL" sets the layout.
int db_sql_gen_mv_query(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec,
                        const DB_MV_SPATIAL_FILTER* filter, const char* table, const char* owner,
                        int32_t index, int32_t capacity, char** text);
// The text of entry index for a table whose layer keeps its shapes as objects in the table:
// the template of the spec's kind with a log file, when the spec names one, joined on the
// entry's row-id column (a log of layer ids too); with spatial_column, the Oracle Spatial
// window on that column inside each side that reads a table (the business side under the
// binds :gtype1, :srid1, :elem_info1, :ordinates1, the adds side under those ending in 2).
// -66 as above, or for a spatial column that is no plain identifier.
int db_sql_gen_mv_sdo_window_query(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec,
                                   const char* spatial_column, const char* table, const char* owner,
                                   int32_t index, SQL_STRING* text);
// The window condition on alias.column under the binds ending in copy.
std::string db_sql_mv_sdo_window(const char* alias, const char* column, char copy);
// The buffer size to reserve for that text: its length plus 1, plus 828 when the spec's
// source state is the base. Failures other than a full buffer are not reported.
int db_sql_mv_query_length(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec,
                           const DB_MV_SPATIAL_FILTER* filter, const char* table,
                           const char* owner, int32_t index);
// 1 for query kinds 2 and 3, and for kinds 4 and 5 with a source state other than 0.
int db_sql_mv_query_is_union(const DB_MV_QUERY_SPEC* spec);

// The select list of entry under alias ("b" the business table, "a" the adds table), ending
// in a blank and the pretty newline. 0, an append's failure, or a failing describe.
int db_sql_mv_select_list(DB_SESSION* session, const DB_MV_TABLE_ENTRY* entry, const char* alias,
                          SQL_STRING* text);
// The same select list as a compact text (no pretty newline) in out.
int db_sql_mv_select_list(DB_SESSION* session, const DB_MV_TABLE_ENTRY& entry, const char* alias,
                          std::string* out);
// 1 when item is a column name to qualify with an alias: a double-quoted name, or letters,
// digits, _, $ and # other than NULL; 0 for numbers, literals and expressions.
int db_sql_is_plain_identifier(DB_SESSION* session, const char* item);

// The pieces the templates share (each 0 or an append's failure).
int db_sql_mv_spatial_columns(const DB_MV_SPATIAL_FILTER* filter, SQL_STRING* text);
int db_sql_mv_spatial_from(DB_SESSION* session, const DB_MV_SPATIAL_FILTER* filter,
                           SQL_STRING* text);
int db_sql_mv_spatial_where(const DB_MV_SPATIAL_FILTER* filter, const char* alias,
                            SQL_STRING* text);
int db_sql_mv_log_from(DB_SESSION* session, const TQ_LOGINFO* log, SQL_STRING* text);
int db_sql_mv_log_where(const TQ_LOGINFO* log, const char* alias, SQL_STRING* text);

// Appends constraint to the where text that where holds, joined with "and" unless it begins
// with order, group or union; a blank constraint changes nothing. -250 and where unchanged
// when the result would not fit capacity bytes; 0 otherwise.
int db_sql_append_constraint(char* where, std::size_t capacity, const char* constraint);

// The lineage text of the state with this id in the sub-select form, whatever the threshold
// (":state_id1" when bind is set): a new malloc'd *text the caller frees. 0, -65, -12.
int DB_state_lineage_string(DB_SESSION* session, int32_t state_id, int32_t bind, char** text);

// The state query a host attaches to a stream, and the multiversion text services that the
// stream query builds on. The host owns the records; the library reads them and writes only
// the current table index and, for the time of one generation, the source lineage text.
#pragma once

#include <cstdint>

#include "dblayer/oci8/sql_string.h"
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
  char* source_lineage;
  char* difference_lineage;
  char* source_sub_lineage;
  char* difference_sub_lineage;
  int32_t current_table;
  DB_MV_TABLE_ENTRY* entries;    // one per table of the query, in its order
  int32_t entry_count;
  TQ_LOGINFO* logfile;
  int32_t bind_state_id;         // the lineage texts use ":state_id1"
};

// 1 when text is null or only blanks, tabs and newlines.
int db_sql_is_blank(const char* text);
// Appends the multiversion query of entry index of the spec (a parenthesised sub-select and
// the entry's alias) to text. 0, -250, -12.
int db_sql_gen_mv_query(DB_SESSION* session, const DB_MV_QUERY_SPEC* spec, const void* filter,
                        const char* table, const char* owner, int32_t index, SQL_STRING* text);
// 1 for query kind 2, and for kinds 4 and 5 with a source state other than 0.
int db_sql_mv_query_is_union(const DB_MV_QUERY_SPEC* spec);
// The lineage text of the state (a literal id list or a sub-select on the lineages, with
// ":state_id1" when bind is set) into a new malloc'd *text. 0 or a code.
int DB_state_lineage_string(DB_SESSION* session, int32_t state_id, int32_t bind, char** text);

// The multiversion text services of the stream query. Until the versioning subsystem
// generates the per-table SELECT, a versioned table reads as its plain rows at state 0 under
// the entry's alias, and a lineage is the base state alone.
#include "dblayer/oci8/version_query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek/vek_codes.h"

int db_sql_is_blank(const char* text) {
  if (text == nullptr) return 1;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n') return 0;
  return 1;
}

int db_sql_gen_mv_query(DB_SESSION* /*session*/, const DB_MV_QUERY_SPEC* spec,
                        const void* /*filter*/, const char* table, const char* /*owner*/,
                        int32_t index, SQL_STRING* text) {
  if (spec == nullptr || index < 0 || index >= spec->entry_count) return TQ_INVALID_ARGUMENT;
  const std::string query = std::string("(SELECT b.*, 0 VEK_STATE_ID FROM ") + table + " b) " +
                            spec->entries[index].alias;
  return sql_string_append(text, query.c_str());
}

int db_sql_mv_query_is_union(const DB_MV_QUERY_SPEC* spec) {
  if (spec == nullptr) return 0;
  if (spec->kind == 2) return 1;
  return (spec->kind == 4 || spec->kind == 5) && spec->source_state_id != 0 ? 1 : 0;
}

int DB_state_lineage_string(DB_SESSION* /*session*/, int32_t /*state_id*/, int32_t /*bind*/,
                            char** text) {
  *text = static_cast<char*>(std::malloc(2));
  if (*text == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  std::strcpy(*text, "0");
  return TQ_SUCCESS;
}
